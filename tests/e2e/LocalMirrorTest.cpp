#include "UpgradeRunFixture.h"

#include <QComboBox>
#include <QUrl>

// A mirror made by qv58link-flash mirror from the server, then the server
// gone: the window finds its versions and upgrades the probe from the
// mirror's folder alone, and a package the mirror lacks is the missing
// resource a server's 404 would be.
class LocalMirror : public UpgradeRunFixture
{
};

TEST_F(LocalMirror, TheWindowUpgradesFromAMirrorWithoutAServer)
{
    const QByteArray image = publish("51563270_V1.10", "V1.10", "QV58Link Mini");
    writeCatalogue("51563270_V1.10;Mini firmware\r\n51563270_V9.9;Announced but not on the server\r\n");
    startServer();
    // The package the server lacks fails the mirror, which keeps the rest.
    EXPECT_EQ(run("qv58link-flash", {"mirror", path("mirror")}), 1);
    server.reset();
    qputenv("QV58LINK_DOWNLOAD_URL", QUrl::fromLocalFile(path("mirror") + u'/').toString().toUtf8());

    startProbe({"--app-version", "V1.9", "--new-version", "V1.10"});
    openWindow();
    ASSERT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    auto *versions = window->findChild<QComboBox *>(QStringLiteral("cmbVersions"));
    ASSERT_EQ(versions->count(), 2);
    EXPECT_EQ(versions->itemText(0), "V1.10");

    versions->setCurrentIndex(0);
    upgrade();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(u'|').toStdString();
    const qint64 size = readWholeFile(sitePath("51563270_V1.10.dat")).size();
    EXPECT_TRUE(logLines().contains(QStringLiteral("Download upgrade file from website ... %1/%1 Byte").arg(size)))
        << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logLines().last(), "Upgrade QV58-Link fireware success!") << logLines().join(u'\n').toStdString();
    EXPECT_EQ(probe->waitFor("image "), QStringLiteral("image bytes=%1 md5=%2").arg(image.size()).arg(md5Of(image)));

    versions->setCurrentIndex(1);
    upgrade();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Resource file not exit, please check you network    ");
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
}
