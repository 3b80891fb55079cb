#include "catalogue/ProxyEnvironment.h"

#include "catalogue/SocketSystem.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// The first of the variables that is set and not empty.
QByteArray firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// An address entry matches the same address, or a network written as
// address/bits that holds it.
bool addressMatches(const QString &host, const QString &entry)
{
    const qsizetype slash = entry.indexOf(u'/');
    quint32 address = 0;
    quint32 network = 0;
    if (slash < 0 || !socketSystem::parseIPv4(host, address))
        return host.compare(entry, Qt::CaseInsensitive) == 0;
    bool ok = false;
    const int bits = entry.mid(slash + 1).toInt(&ok);
    if (!ok || bits < 0 || bits > 32 || !socketSystem::parseIPv4(entry.left(slash), network))
        return false;
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == (network & mask);
}

bool isAddress(const QString &host)
{
    quint32 ignored = 0;
    return socketSystem::parseIPv4(host, ignored) || host.contains(u':');
}

bool noProxyNames(const QByteArray &list, QString host)
{
    const QString entries = QString::fromLocal8Bit(list).trimmed();
    if (entries == u"*")
        return true;
    while (host.endsWith(u'.'))
        host.chop(1);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : entries.split(separators, Qt::SkipEmptyParts)) {
        if (isAddress(host)) {
            if (addressMatches(host, entry))
                return true;
            continue;
        }
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        while (entry.endsWith(u'.'))
            entry.chop(1);
        if (!entry.isEmpty()
            && (host.compare(entry, Qt::CaseInsensitive) == 0
                || host.endsWith(u'.' + entry, Qt::CaseInsensitive)))
            return true;
    }
    return false;
}

// "http://user:secret@proxy.example:3128/" → "proxy.example": the name
// alone, never the credentials.
QString hostOfProxy(const QByteArray &value)
{
    QString text = QString::fromLocal8Bit(value).trimmed();
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    text = text.left(text.indexOf(u'/'));
    text = text.mid(text.lastIndexOf(u'@') + 1);
    if (text.startsWith(u'['))
        return text.mid(1, text.indexOf(u']') - 1);
    const qsizetype port = text.lastIndexOf(u':');
    return port >= 0 ? text.left(port) : text;
}

} // namespace

QString environmentProxyHost(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    QByteArray proxy;
    if (scheme == u"https")
        proxy = firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    else if (scheme == u"http")
        proxy = firstSet({"http_proxy", "all_proxy", "ALL_PROXY"});
    else
        proxy = firstSet({"all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty() || noProxyNames(firstSet({"no_proxy", "NO_PROXY"}), parsed.host()))
        return {};
    return hostOfProxy(proxy);
}
