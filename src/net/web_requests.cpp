#include "net/web_requests.h"

#include "model/settings.h"
#include "model/version.h"

#include <QStringDecoder>
#include <QUrl>

#include <httplib.h>

#include <atomic>

namespace {

// No service answers at this name (the .invalid domain never resolves), so
// a program without a configured host stays silent instead of talking to a
// stranger's server.
const char *const kDefaultMakerHost = "kavor.invalid";

std::atomic<long long> g_timeoutMs{10000};

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
};

bool get(const QString &address, bool followRedirects, Reply &reply)
{
    const QUrl url(address);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return false;
    httplib::Client client(url.host().toStdString(), url.port(80));
    const auto limit = std::chrono::milliseconds(g_timeoutMs.load());
    client.set_connection_timeout(limit);
    client.set_read_timeout(limit);
    client.set_write_timeout(limit);
    client.set_follow_location(followRedirects);
    client.set_url_encode(false);   // the address is encoded already
    // The path and query go out as the caller wrote them: re-encoding would
    // turn the "+" of an encoded blank into "%2B".
    const qsizetype authority = address.indexOf(QLatin1String("://")) + 3;
    const qsizetype slash = address.indexOf(QLatin1Char('/'), authority);
    QString target = slash >= 0 ? address.mid(slash) : QStringLiteral("/");
    if (const qsizetype hash = target.indexOf(QLatin1Char('#')); hash >= 0)
        target.truncate(hash);
    // Only what may not stand in a request line is encoded (blanks, bytes of
    // non-ASCII text); escapes already there stay as they are.
    QByteArray wire;
    for (const char c : target.toUtf8()) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || QByteArrayView("\"<>\\^`{|}").contains(c))
            wire += '%' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        else
            wire += c;
    }
    const httplib::Result result = client.Get(wire.toStdString());
    if (!result)
        return false;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    return true;
}

QString charsetOf(const std::string &contentType)
{
    const QString type = QString::fromStdString(contentType);
    const qsizetype at = type.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString charset = type.mid(at + 8).section(QLatin1Char(';'), 0, 0).trimmed();
    charset.remove(QLatin1Char('"'));
    return charset;
}

} // namespace

QString MakerHost()
{
    const QString host = IniFile(SettingsPath()).ReadString(u"system", u"host", QString()).trimmed();
    return host.isEmpty() ? QString::fromLatin1(kDefaultMakerHost) : host;
}

QString MakerUrl(const QString &pathAndQuery)
{
    return QStringLiteral("http://") + MakerHost() + pathAndQuery;
}

void SetWebTimeout(std::chrono::milliseconds limit)
{
    g_timeoutMs = limit.count();
}

QString WebGetText(const QString &url)
{
    Reply reply;
    if (!get(url, true, reply) || reply.status < 200 || reply.status >= 300)
        return {};
    const QByteArray body = QByteArray::fromStdString(reply.body);
    const QString charset = charsetOf(reply.contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

bool WebGetStream(const QString &url, QByteArray &stream)
{
    stream.clear();
    Reply reply;
    if (!get(url, false, reply) || reply.status < 200 || reply.status >= 300)
        return false;
    stream = QByteArray::fromStdString(reply.body);
    return !stream.isEmpty();
}

QString URLEncode(const QString &value)
{
    static const QByteArray kept = QByteArrayLiteral("!$'()*-.@_");
    QString out;
    for (const char c : value.toUtf8()) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || kept.contains(c))
            out += QLatin1Char(c);
        else if (b == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

bool IsNewVersion(const QString &offered, const QString &own)
{
    const QString a = offered.trimmed(), b = own.trimmed();
    if (a == b)
        return false;
    auto parts = [](const QString &v, QList<long long> &out) {
        for (const QString &p : v.split(QLatin1Char('.'))) {
            bool ok = false;
            const long long n = p.trimmed().toLongLong(&ok, 10);
            if (!ok)
                return false;
            out << n;
        }
        return true;
    };
    QList<long long> pa, pb;
    if (!parts(a, pa) || !parts(b, pb))
        return false;
    for (qsizetype k = 0; k < pa.size() && k < pb.size(); ++k) {
        if (pa[k] != pb[k])
            return pa[k] > pb[k];
    }
    return false;
}

bool IsNewVersion(const QString &offered)
{
    return IsNewVersion(offered, GetVersionStr());
}
