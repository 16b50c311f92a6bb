#include "net/web_requests.h"

#include "model/settings.h"
#include "model/version.h"

#include <QStringDecoder>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// No service answers at this name (the .invalid domain never resolves), so
// a program without a configured host stays silent instead of talking to a
// stranger's server.
const char *const kDefaultMakerHost = "kavor.invalid";

std::atomic<long long> g_timeoutMs{10000};
constexpr int kMaxRedirects = 10;

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
    std::string location;
};

using Clock = std::chrono::steady_clock;

// Stops the client when the deadline passes, whatever it waits for: a
// server that trickles its status line or headers a byte at a time never
// trips a per-read time-out, and no body callback runs before the head is in.
class Watchdog {
public:
    Watchdog(httplib::Client &client, Clock::time_point deadline)
        : thread_([this, &client, deadline] {
              std::unique_lock l(lock_);
              if (!wake_.wait_until(l, deadline, [this] { return done_; }))
                  client.stop();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard l(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;   // last: it starts once the rest is in place
};

// The path and query of an address as they go on the request line.
std::string requestTarget(const QString &address)
{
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
    return wire.toStdString();
}

// One GET without following redirects; false on a failure, a time-out or a
// body larger than maxBytes.
bool getOnce(const QString &address, Clock::time_point deadline, qint64 maxBytes, Reply &reply)
{
    const QUrl url(address);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    httplib::Client client(url.host().toStdString(), url.port(80));
    client.set_connection_timeout(left);
    client.set_read_timeout(left);
    client.set_write_timeout(left);
    client.set_follow_location(false);
    client.set_url_encode(false);   // the address is encoded already

    reply = Reply();
    const auto tooLarge = [maxBytes](const httplib::Response &response) {
        const QByteArray length = QByteArray::fromStdString(response.get_header_value("Content-Length")).trimmed();
        if (length.isEmpty())
            return false;
        bool ok = false;
        const qulonglong declared = length.toULongLong(&ok);
        return !ok || declared > qulonglong(maxBytes);   // unreadable counts as too large
    };
    const auto onHead = [&](const httplib::Response &response) {
        if (tooLarge(response))
            return false;
        reply.status = response.status;
        reply.contentType = response.get_header_value("Content-Type");
        reply.location = response.get_header_value("Location");
        return true;
    };
    const auto onBody = [&](const char *data, size_t length) {
        if (qint64(reply.body.size() + length) > maxBytes || Clock::now() >= deadline)
            return false;
        reply.body.append(data, length);
        return true;
    };
    Watchdog watchdog(client, deadline);
    return bool(client.Get(requestTarget(address), onHead, onBody));
}

bool get(const QString &address, bool followRedirects, qint64 maxBytes, Reply &reply)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_timeoutMs.load());
    QString current = address;
    for (int hop = 0;; ++hop) {
        if (!getOnce(current, deadline, maxBytes, reply))
            return false;
        const bool redirect = reply.status >= 300 && reply.status < 400 && !reply.location.empty();
        if (!followRedirects || !redirect)
            return true;
        if (hop == kMaxRedirects)
            return false;
        const QUrl next = QUrl(current).resolved(QUrl(QString::fromStdString(reply.location)));
        current = next.toString(QUrl::FullyEncoded);
    }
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

QString WebGetText(const QString &url, qint64 maxBytes)
{
    Reply reply;
    if (!get(url, true, maxBytes, reply) || reply.status < 200 || reply.status >= 300)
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

bool WebGetStream(const QString &url, QByteArray &stream, qint64 maxBytes)
{
    stream.clear();
    Reply reply;
    if (!get(url, false, maxBytes, reply) || reply.status < 200 || reply.status >= 300)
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
