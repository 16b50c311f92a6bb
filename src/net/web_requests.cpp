#include "net/web_requests.h"

#include "model/settings.h"
#include "model/version.h"

#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// No service answers at this name (the .invalid domain never resolves), so
// a program without a configured host stays silent instead of talking to a
// stranger's server.
const char *const kDefaultMakerHost = "kavor.invalid";

std::atomic<long long> g_timeoutMs{10000};
constexpr int kMaxRedirects = 10;
// Web addresses only: a picture address or a redirect must not reach a
// local file or another protocol's server.
const char *const kWebProtocols = "http,https";

using Clock = WebClock;

// The HTTP client library is opened on the first request, not linked: a
// program that never asks the web (the converter's usual run) then does not
// load it and the fifteen or so libraries it pulls in at every start.
struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_version_info) versionInfo = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    bool loaded = false;
};

// The library once opened and initialised, or one whose loaded is false.
const CurlLibrary &curlLibrary()
{
    static const CurlLibrary lib = [] {
        CurlLibrary l;
        void *handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return l;
        auto take = [handle](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
            return slot != nullptr;
        };
        l.loaded = take(l.globalInit, "curl_global_init") && take(l.easyInit, "curl_easy_init") &&
                   take(l.easyCleanup, "curl_easy_cleanup") && take(l.easySetopt, "curl_easy_setopt") &&
                   take(l.easyPerform, "curl_easy_perform") && take(l.easyGetinfo, "curl_easy_getinfo") &&
                   take(l.versionInfo, "curl_version_info") && take(l.slistAppend, "curl_slist_append") &&
                   take(l.slistFreeAll, "curl_slist_free_all") && l.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return l;   // never closed: its handles may live until the program ends
    }();
    return lib;
}

struct EasyHandle {
    CURL *handle = curlLibrary().loaded ? curlLibrary().easyInit() : nullptr;
    ~EasyHandle()
    {
        if (handle)
            curlLibrary().easyCleanup(handle);
    }
};

struct Reply {
    long status = 0;
    std::string body;
    std::string contentType;
    QString redirect;   // the address a 3xx answer sends to, resolved
};

// What one answer may bring, checked as it arrives.
struct Intake {
    qint64 maxBytes = 0;
    Clock::time_point deadline;
    qint64 headBytes = 0;
    bool atStatusLine = true;   // the next head line is a status line
    Reply *reply = nullptr;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A declared length larger than the limit, or one that does not read as a
// number, refuses the answer before its body comes.
bool declaresTooMuch(std::string_view line, qint64 maxBytes)
{
    static constexpr std::string_view name = "content-length:";
    if (!startsWithNoCase(line, name))
        return false;
    const QByteArray value = QByteArray(line.data() + name.size(), qsizetype(line.size() - name.size())).trimmed();
    bool ok = false;
    const qulonglong declared = value.toULongLong(&ok);
    return !ok || declared > qulonglong(maxBytes);
}

// Each head line arrives whole; returning less than its size ends the
// transfer. Heads of interim (1xx) answers count towards the same limit.
size_t onHeadLine(char *data, size_t size, size_t count, void *user)
{
    auto *intake = static_cast<Intake *>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    intake->headBytes += qint64(length);
    if (intake->headBytes > kAnswerHeadLimit)
        return 0;
    if (intake->atStatusLine) {
        if (qint64(length) > kStatusLineLimit)
            return 0;
        intake->atStatusLine = false;
    } else if (line == "\r\n" || line == "\n") {
        intake->atStatusLine = true;   // another answer's head may follow
    } else if (declaresTooMuch(line, intake->maxBytes)) {
        return 0;
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *intake = static_cast<Intake *>(user);
    const size_t length = size * count;
    std::string &body = intake->reply->body;
    if (qint64(body.size() + length) > intake->maxBytes || Clock::now() >= intake->deadline)
        return 0;
    body.append(data, length);
    return length;
}

// The address as it goes out: the path and query as the caller wrote them
// (re-encoding would turn the "+" of an encoded blank into "%2B"), with only
// what may not stand in a request line encoded (blanks, bytes of non-ASCII
// text); escapes already there stay. Empty for anything but a web address.
QByteArray wireAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    const qsizetype authority = address.indexOf(QLatin1String("://")) + 3;
    const qsizetype slash = address.indexOf(QLatin1Char('/'), authority);
    QString target = slash >= 0 ? address.mid(slash) : QStringLiteral("/");
    if (const qsizetype hash = target.indexOf(QLatin1Char('#')); hash >= 0)
        target.truncate(hash);
    QByteArray wire = scheme.toLatin1() + "://" + url.authority(QUrl::FullyEncoded).toUtf8();
    for (const char c : target.toUtf8()) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || QByteArrayView("\"<>\\^`{|}").contains(c))
            wire += '%' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        else
            wire += c;
    }
    return wire;
}

// Name look-ups run on threads of their own, so a request can give up on one
// at its deadline: the system's resolver cannot be interrupted, and
// libcurl's threaded resolver is waited for when its handle is cleaned up.
// A look-up given up on finishes alone and frees what it holds.
struct LookUp {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::vector<std::string> addresses;
};

// Look-ups that hang (name servers that never answer) each hold a thread
// until the resolver gives up; beyond this many, a request fails at once.
constexpr int kLookUpsAtOnce = 32;
std::atomic<int> g_lookUpsUnderWay{0};

void runLookUp(const std::shared_ptr<LookUp> &state, const std::string &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        for (const addrinfo *a = found; a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void *raw = a->ai_family == AF_INET6
                                  ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr)
                                  : static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr);
            if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
                !::inet_ntop(a->ai_family, raw, text, sizeof text))
                continue;
            // libcurl takes IPv6 addresses in brackets.
            std::string address = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(std::move(address));
        }
        ::freeaddrinfo(found);
    }
    {
        const std::lock_guard hold(state->lock);
        state->addresses = std::move(addresses);
        state->done = true;
    }
    state->finished.notify_all();
}

// The addresses of host, or none when the look-up fails or is not done by
// the deadline.
std::vector<std::string> lookUp(const std::string &host, Clock::time_point deadline)
{
    if (g_lookUpsUnderWay.fetch_add(1) >= kLookUpsAtOnce) {
        --g_lookUpsUnderWay;
        return {};
    }
    auto state = std::make_shared<LookUp>();
    try {
        std::thread([state, host] {
            runLookUp(state, host);
            --g_lookUpsUnderWay;
        }).detach();
    } catch (...) {
        --g_lookUpsUnderWay;
        return {};
    }
    std::unique_lock hold(state->lock);
    if (!state->finished.wait_until(hold, deadline, [&] { return state->done; }))
        return {};
    return state->addresses;
}

bool isAddressLiteral(const std::string &host)
{
    unsigned char raw[sizeof(in6_addr)];
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    return ::inet_pton(AF_INET, bare.c_str(), raw) == 1 || ::inet_pton(AF_INET6, bare.c_str(), raw) == 1;
}

// Looks the address's host up within the deadline and hands what was found
// to libcurl, which then resolves nothing itself. False when the name was
// not found in time.
bool resolveFor(CURL *curl, const QByteArray &wire, Clock::time_point deadline, curl_slist **list)
{
    const QUrl url(QString::fromLatin1(wire));
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    if (host.empty() || isAddressLiteral(host))
        return !host.empty();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const std::vector<std::string> addresses = lookUp(host, deadline);
    if (addresses.empty())
        return false;
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (size_t k = 0; k < addresses.size(); ++k)
        entry += (k ? "," : "") + addresses[k];
    const CurlLibrary &lib = curlLibrary();
    *list = lib.slistAppend(nullptr, entry.c_str());
    return *list && lib.easySetopt(curl, CURLOPT_RESOLVE, *list) == CURLE_OK;
}

// One GET without following redirects; false on a failure, a time-out, a
// head or body larger than its limit.
bool getOnce(CURL *curl, const QString &address, Clock::time_point deadline, qint64 maxBytes, Reply &reply)
{
    const QByteArray wire = wireAddress(address);
    if (wire.isEmpty())
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;

    const CurlLibrary &lib = curlLibrary();
    reply = Reply();
    Intake intake{maxBytes, deadline, 0, true, &reply};
    lib.easySetopt(curl, CURLOPT_URL, wire.constData());
    lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    lib.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easySetopt(curl, CURLOPT_PROXY, "");   // no proxy from the environment
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);   // time-outs without signals: any thread may call
    lib.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, &onHeadLine);
    lib.easySetopt(curl, CURLOPT_HEADERDATA, &intake);
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, &intake);
    curl_slist *resolved = nullptr;
    const bool found = resolveFor(curl, wire, deadline, &resolved);
    // What the look-up left of the time covers the rest of the request.
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    lib.easySetopt(curl, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(left.count(), 1)));
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<qint64>(left.count(), 1)));
    const bool performed = found && left.count() > 0 && lib.easyPerform(curl) == CURLE_OK;
    if (resolved) {
        lib.easySetopt(curl, CURLOPT_RESOLVE, nullptr);
        lib.slistFreeAll(resolved);
    }
    if (!performed)
        return false;

    lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    const char *type = nullptr;
    if (lib.easyGetinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        reply.contentType = type;
    const char *next = nullptr;
    if (lib.easyGetinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next)
        reply.redirect = QString::fromUtf8(next);
    return true;
}

bool get(const QString &address, bool followRedirects, qint64 maxBytes, Clock::time_point notAfter, Reply &reply)
{
    const Clock::time_point deadline =
        std::min(notAfter, Clock::now() + std::chrono::milliseconds(g_timeoutMs.load()));
    EasyHandle easy;
    if (!easy.handle)
        return false;
    QString current = address;
    for (int hop = 0;; ++hop) {
        if (!getOnce(easy.handle, current, deadline, maxBytes, reply))
            return false;
        const bool redirect = reply.status >= 300 && reply.status < 400 && !reply.redirect.isEmpty();
        if (!followRedirects || !redirect)
            return true;
        if (hop == kMaxRedirects)
            return false;
        current = reply.redirect;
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

bool WebLookupHasDeadline()
{
    return curlLibrary().loaded;   // names are looked up by lookUp, never by the library
}

QString WebGetText(const QString &url, qint64 maxBytes, WebClock::time_point notAfter)
{
    Reply reply;
    if (!get(url, true, maxBytes, notAfter, reply) || reply.status < 200 || reply.status >= 300)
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

bool WebGetStream(const QString &url, QByteArray &stream, qint64 maxBytes, WebClock::time_point notAfter)
{
    stream.clear();
    Reply reply;
    if (!get(url, false, maxBytes, notAfter, reply) || reply.status < 200 || reply.status >= 300)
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
