#include "AppTestSupport.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <functional>

namespace {

// How many pixels of the widget its text changes: none when no font on this
// machine could draw it.
int textPixels(QWidget *widget, const std::function<void(bool)> &showText)
{
    const QImage with = widget->grab().toImage();
    showText(false);
    const QImage without = widget->grab().toImage();
    showText(true);
    if (with.size() != without.size())
        return -1;
    int changed = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            changed += with.pixel(x, y) != without.pixel(x, y);
    return changed;
}

// Whether the widget's font has a glyph for every character of text, rather
// than the empty boxes drawn for missing ones.
bool fontCovers(const QWidget *widget, const QString &text)
{
    const QFontMetrics metrics = widget->fontMetrics();
    for (const QChar c : text)
        if (!c.isSpace() && !metrics.inFont(c))
            return false;
    return true;
}

// Whether text, drawn on one line in box at the top, the bottom or centred
// across its height as alignment says, is as wide as box at most and has all
// of its ink inside. The ink, not the font's line: many fonts have a line
// taller than their letters, which a box lower than that line still shows whole.
bool inkFits(const QFontMetrics &metrics, QString text, const QRect &box, Qt::Alignment alignment = Qt::AlignVCenter)
{
    text.remove(u'&'); // a mnemonic's marker is not drawn
    int lineTop = box.top() + (box.height() - metrics.height()) / 2;
    if (alignment & Qt::AlignTop)
        lineTop = box.top();
    else if (alignment & Qt::AlignBottom)
        lineTop = box.top() + box.height() - metrics.height();
    const int baseline = lineTop + metrics.ascent();
    const QRect ink = metrics.tightBoundingRect(text).translated(0, baseline);
    return metrics.horizontalAdvance(text) <= box.width() && ink.top() >= box.top() && ink.bottom() <= box.bottom();
}

// Whether the widget's text has the room it needs at the font it is drawn with.
bool textFits(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return inkFits(label->fontMetrics(), label->text(), label->contentsRect(), label->alignment());
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return button->sizeHint().width() <= button->width()
            && inkFits(button->fontMetrics(), button->text(), contents.isValid() ? contents : button->rect());
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        return inkFits(combo->fontMetrics(), combo->currentText(), field);
    }
    // Multi-line boxes wrap whatever they hold; a group box's title has
    // several times the room it takes.
    return true;
}

} // namespace

// The window as this machine draws it, with the fonts it has: every text is
// drawn and fits its control, where a missing or a wider font would leave
// blanks or cut words off. With $QV58_SCREENSHOT_DIR set the picture is also
// written there, for a person to look at.
using ScreenshotTest = WindowFixture;

TEST_F(ScreenshotTest, EveryTextIsDrawnAndFitsItsControl)
{
    auto *versions = child<QComboBox>("cmbVersions");
    versions->addItems({QStringLiteral("V2.05"), QStringLiteral("V2.04")});
    child<QPlainTextEdit>("txtDescript")
        ->setPlainText(QStringLiteral("Fixes the target power switch and speeds up flash downloads on "
                                      "long SWD cables."));
    window->setUpgradeFileName(QStringLiteral("qv58link_v205.dat"));
    window->addLog(QStringLiteral("Downloading qv58link_v205.dat"), false);
    window->addLog(QStringLiteral("Model: QV58-LINK  Interface: V2.04  Bootloader: V1.10"), false);
    window->show();
    runUntilIdle();

    const QString folder = qEnvironmentVariable("QV58_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).absoluteFilePath(QStringLiteral("wMain.png"));
        ASSERT_TRUE(window->grab().save(path)) << path.toStdString();
        std::printf("window picture: %s\n", qPrintable(QDir::cleanPath(path)));
    }

    // Each control with its text shown or taken away, by the property that holds it.
    const struct
    {
        const char *name;
        const char *property;
    } controls[] = {
        {"GroupBox1", "title"},   {"Label2", "text"},    {"Label3", "text"},     {"txtDescript", "plainText"},
        {"cxButton2", "text"},    {"GroupBox2", "title"}, {"logs", "plainText"}, {"cxButton1", "text"},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        QWidget *widget = child<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        const QVariant text = widget->property(c.property);
        ASSERT_FALSE(text.toString().trimmed().isEmpty());
        // Named by the font this machine draws for the family asked for.
        const std::string drawnWith = QFontInfo(widget->font()).family().toStdString();
        EXPECT_TRUE(fontCovers(widget, text.toString())) << drawnWith;
        EXPECT_TRUE(textFits(widget)) << drawnWith;
        // Far more than stray pixels: a word or more.
        EXPECT_GT(textPixels(widget, [&](bool shown) { widget->setProperty(c.property, shown ? text : QString()); }),
                  30);
    }
    SCOPED_TRACE("cmbVersions");
    EXPECT_TRUE(fontCovers(versions, versions->currentText())) << QFontInfo(versions->font()).family().toStdString();
    EXPECT_TRUE(textFits(versions)) << QFontInfo(versions->font()).family().toStdString();
    EXPECT_GT(textPixels(versions,
                         [&](bool shown) { versions->setItemText(0, shown ? QStringLiteral("V2.05") : QString()); }),
              30);
}

// The fit check sees a control too narrow or too low for its text, whatever
// the font: each control here is given less room than any font's letters need.
TEST_F(ScreenshotTest, AControlTooSmallForItsTextDoesNotFit)
{
    child<QComboBox>("cmbVersions")->addItems({QStringLiteral("V2.05")});
    window->show();
    runUntilIdle();
    const struct
    {
        const char *name;
        QSize size;
    } cases[] = {
        {"Label3", {24, 16}},      // "Descript": three pixels a letter
        {"Label3", {64, 5}},       // lower than a capital
        {"cxButton2", {40, 25}},   // the picture and "Upgrade"
        {"cxButton1", {95, 9}},    // no room inside the frame
        {"cmbVersions", {40, 22}}, // "V2.05" beside the arrow
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.size.width() << " x " << c.size.height());
        QWidget *widget = child<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        const QSize kept = widget->size();
        ASSERT_TRUE(textFits(widget)) << "fits at its own size";
        widget->resize(c.size);
        EXPECT_FALSE(textFits(widget));
        widget->resize(kept);
    }
}
