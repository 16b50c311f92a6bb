/*
 * Runs the web layer against an httplib server on a free loopback port. StandIn writes a settings
 * file naming that host, so the rule list, update and cover search calls reach it. It answers each
 * path from a table the test fills, and counts hits and targets under one lock; delayed answers
 * also track how many are under way at once. The tests cover text decoding, redirects, bad
 * addresses and deadlines, URL encoding and version comparison, rule list keeping, update offers,
 * thumbnail order and search deadlines, and size limits.
 */
#include "net/cover_search.h"
#include "model/book_state.h"
#include "model/parameters.h"
#include "net/update_check.h"
#include "net/web_requests.h"
#include "test_support.h"
#include "net/rule_list_source.h"
#include "text/rule_list.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QStringEncoder>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace {

// A stand-in for the maker's web service on a loopback port chosen at run
// time; the tests decide what each path answers.
class StandIn {
public:
    // Aggregate order matters for brace initialisation: {status, type, body, delayMs, location}.
    // For example, {302, "text/plain", "", 0, "/doc"} is a redirect with no delay. A nonzero
    // delayMs makes the handler sleep, and a non-empty location adds a Location header.
    struct Answer {
        int status = 200;
        std::string type = "application/json; charset=utf-8";
        std::string body;
        int delayMs = 0;
        std::string location;
    };

    StandIn()
    {
        // The pattern matches every path. Hits and targets are recorded before the lookup, so
        // requests answered 404 count too. The answer is copied out so the lock is not held while
        // sleeping.
        server_.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            Answer a;
            {
                std::lock_guard l(lock_);
                ++hits_[req.path];
                targets_.push_back(req.target);
                const auto it = answers_.find(req.path);
                if (it == answers_.end()) {
                    res.status = 404;
                    return;
                }
                a = it->second;
            }
            // Only delayed answers count as in flight. The lock is released around the sleep so
            // concurrent handlers can overlap, and maxInFlight_ keeps their peak.
            if (a.delayMs) {
                {
                    std::lock_guard l(lock_);
                    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
                std::lock_guard l(lock_);
                --inFlight_;
            }
            res.status = a.status;
            if (!a.location.empty())
                res.set_header("Location", a.location);
            res.set_content(a.body, a.type.c_str());
        });
        // Port 0 lets the system choose. The loop waits for is_running so the first request cannot
        // race the listener's start.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Requests to service paths are built from this host entry, so they reach this server.
        writeBytes(SettingsPath(), "[system]\nhost=127.0.0.1:" + QByteArray::number(port_) + "\n");
        // A 5 s limit keeps a hung request short. The destructor puts back 10 s.
        SetWebTimeout(std::chrono::seconds(5));
    }
    ~StandIn()
    {
        // listen_after_bind blocks its thread until stop, so stop must come before join.
        server_.stop();
        thread_.join();
        SetWebTimeout(std::chrono::seconds(10));
    }
    void set(const std::string &path, Answer a)
    {
        std::lock_guard l(lock_);
        answers_[path] = std::move(a);
    }
    int hits(const std::string &path)
    {
        std::lock_guard l(lock_);
        // operator[] inserts zero for a path never requested, so unseen paths report 0 hits.
        return hits_[path];
    }
    std::vector<std::string> targets()
    {
        std::lock_guard l(lock_);
        return targets_;
    }
    // The most slow answers (those with a delay) under way at once.
    int maxInFlight()
    {
        std::lock_guard l(lock_);
        return maxInFlight_;
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    int port() const { return port_; }

private:
    // Declared first, so it is constructed before the constructor body writes SettingsPath() and
    // destroyed after the server is stopped.
    SettingsFolder settings_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
    std::vector<std::string> targets_;
    int inFlight_ = 0, maxInFlight_ = 0;
};

// Encodes a 40 by 64 picture of one colour in the given Qt image format. The centre pixel's hue is
// what the cover tests check.
std::string picture(const char *format, QColor colour = Qt::darkCyan)
{
    QImage image(40, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// The length is given explicitly because the literal contains NUL bytes, which would end a plain C
// string early.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                       43);

} // namespace

TEST(WebRequests, TextStreamsRedirectsAndFailures)
{
    StandIn s;
    QStringEncoder gbk("GB18030");
    s.set("/doc", {200, "application/json; charset=utf-8", "{\"a\": \"书\"}"});
    // The bytes come from a GB18030 encoder but are labelled GBK; the expected result is the
    // decoded text.
    s.set("/gbk", {200, "text/plain; charset=GBK", QByteArray(gbk.encode(QStringLiteral("书网"))).toStdString()});
    // An unknown charset label is expected to fall back to reading the bytes as UTF-8.
    s.set("/unknown", {200, "text/plain; charset=x-nothing", "书"});
    s.set("/moved", {302, "text/plain", "", 0, "/doc"});
    s.set("/error", {500, "text/plain", "server broke"});
    s.set("/empty", {200, "application/octet-stream", ""});
    s.set("/slow", {200, "text/plain", "late", 2000});

    EXPECT_EQ(WebGetText(s.url("/doc")), "{\"a\": \"书\"}");
    EXPECT_EQ(WebGetText(s.url("/gbk")), "书网");
    EXPECT_EQ(WebGetText(s.url("/unknown")), "书");
    EXPECT_EQ(WebGetText(s.url("/moved")), "{\"a\": \"书\"}");
    for (const char *bad : {"/error", "/missing"})
        EXPECT_EQ(WebGetText(s.url(bad)), QString()) << bad;
    // No scheme, an ftp scheme, and port 1 where nothing listens: each yields an empty string
    // instead of an error.
    for (const QString &address : {QStringLiteral("not an address"), QStringLiteral("ftp://127.0.0.1/x"),
                                   QStringLiteral("http://127.0.0.1:1/dead")})
        EXPECT_EQ(WebGetText(address), QString()) << address.toStdString();

    // The stream starts non-empty so the tests can show that a failure leaves it empty, as checked
    // after /empty.
    QByteArray stream("old");
    EXPECT_TRUE(WebGetStream(s.url("/doc"), stream));
    EXPECT_EQ(stream, "{\"a\": \"书\"}");
    EXPECT_FALSE(WebGetStream(s.url("/moved"), stream));   // no redirects for pictures
    EXPECT_FALSE(WebGetStream(s.url("/empty"), stream));
    EXPECT_TRUE(stream.isEmpty());
    EXPECT_FALSE(WebGetStream(s.url("/error"), stream));

    // 300 ms against a 2000 ms delay. Finishing under 1900 ms shows the limit, not the answer,
    // ended the request.
    SetWebTimeout(std::chrono::milliseconds(300));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WebGetText(s.url("/slow")), QString());
    EXPECT_LT(t.elapsed(), 1900);
}

TEST(WebRequests, EncodingAndVersions)
{
    // A blank becomes +, non-ASCII text is percent-encoded as uppercase UTF-8 bytes, the listed
    // punctuation passes unchanged, and ~ & = / are encoded.
    EXPECT_EQ(URLEncode("a b"), "a+b");
    EXPECT_EQ(URLEncode("书"), "%E4%B9%A6");
    EXPECT_EQ(URLEncode("Az09!$'()*-.@_"), "Az09!$'()*-.@_");
    EXPECT_EQ(URLEncode("~&=/"), "%7E%26%3D%2F");
    const struct {
        const char *offered, *own;
        bool newer;
    } versions[] = {
        {"3.1.10.0", "3.1.3.0", true}, {"3.1.3.0 ", "3.1.3.0", false}, {"3.2", "3.1.3.0", true},
        {"3.1", "3.1.3.0", false},     {"2.9.9.9", "3.1.3.0", false},  {"3.1.3.0.1", "3.1.3.0", false},
        {"3.x.1.0", "3.1.3.0", false}, {"", "3.1.3.0", false},         {"4. 0", "3.1.3.0", true},
    };
    for (const auto &v : versions)
        EXPECT_EQ(IsNewVersion(v.offered, v.own), v.newer) << v.offered << " vs " << v.own;
    EXPECT_FALSE(IsNewVersion("1.0.0.0"));
    EXPECT_TRUE(IsNewVersion("1.0.0.1"));
}

TEST(RuleListService, AnAnswerReplacesTheListAndNoAnswerKeepsIt)
{
    StandIn s;
    const std::string path = "/webh/mysoft/adlist.php";
    // Clears any list left by earlier tests, so LoadADList starts with nothing loaded.
    SetADList(nullptr);
    LoadADList();   // nothing served: the list beside the program
    ASSERT_TRUE(ADList());
    EXPECT_TRUE(RuleListStatus().endsWith("（内置）"));
    // An answer with a non-empty list replaces the loaded list and reports its uptime as the
    // version.
    s.set(path, {200, "application/json", R"({"uptime": "2026-12-01", "list": [{"name": "a", "keyID": "k", "list": ["x"]}]})"});
    LoadADList();
    ASSERT_TRUE(ADList());
    EXPECT_EQ(RuleListVersion(ADList()), "2026-12-01");
    const RuleListDocument held = ADList();
    s.set(path, {500, "text/plain", "down"});
    LoadADList();   // a failing service keeps what was loaded
    EXPECT_EQ(ADList(), held);
    EXPECT_EQ(RuleListStatus(), "AD版本:2026-12-01（在线）");
    // The candidates are non-JSON text and a document whose list is empty.
    for (const char *broken : {"<html>not json</html>", R"({"uptime": "2026-12-02", "list": []})"}) {
        s.set(path, {200, "text/html", broken});
        LoadADList();   // an answer that is no rule list is not taken
        EXPECT_EQ(ADList(), held) << broken;
    }
    // held is a copy taken before the later loads, and it stays a full document with one rule set.
    EXPECT_EQ(RuleSetsOf(held).size(), 1);   // a reader keeps the document it took
}

namespace {

// Keeps the last text each callback received.
class FakeStartupView final : public StartupView {
public:
    void ShowRuleListVersion(const QString &text) override { version = text; }
    void ShowNewVersion(const QString &note) override { titleNote = note; }
    QString version, titleNote;
};

// Registers itself as the progress sink on construction and unregisters on destruction, so it must
// outlive the calls it records. SetButtons also marks it shown.
class MemoSink final : public ProgressSink {
public:
    MemoSink() { SetProgressSink(this); }
    ~MemoSink() override { SetProgressSink(nullptr); }
    bool IsShown() const override { return shown; }
    void SetButtons(bool ok, bool m) override { shown = true; okButton = ok; memoShown = m; }
    void SetText(const QString &t) override { text = t; }
    void SetMemoText(const QString &t) override { memo = t; }
    void Hide() override { shown = false; }
    bool shown = false, okButton = false, memoShown = false;
    QString text, memo;
};

} // namespace

TEST(UpdateCheck, OffersAndSilence)
{
    StandIn s;
    const std::string path = "/webh/mysoft/softvar.php";
    QString version, notes;
    EXPECT_FALSE(CheckUpdate(version, notes));   // no document
    // The offered version is kavor_pc. The notes come from the info_pc entry whose var matches it;
    // the entry with a numeric var is skipped, and "/n" becomes CRLF.
    s.set(path, {200, "application/json", R"({"kavor_pc": "1.2.0.0", "info_pc": [
        {"var": "1.1.0.0", "info": "old"}, {"var": 12}, {"var": "1.2.0.0", "info": "修复/n改进"}]})"});
    ASSERT_TRUE(CheckUpdate(version, notes));
    EXPECT_EQ(version, "1.2.0.0");
    EXPECT_EQ(notes, "修复\r\n改进");
    // A release with no matching info_pc entry is still offered, and the notes left from the
    // previous call are cleared.
    s.set(path, {200, "application/json", R"({"kavor_pc": "1.3.0.0"})"});
    ASSERT_TRUE(CheckUpdate(version, notes));
    EXPECT_TRUE(notes.isEmpty());
    // Rejected: an offer that is not newer, a non-numeric version, a missing key, an array, text
    // that is not JSON, and a number in place of a string.
    for (const char *document : {R"({"kavor_pc": "1.0.0.0"})", R"({"kavor_pc": "abc"})", R"({"other": 1})",
                                 R"(["1.2.0.0"])", "not json", R"({"kavor_pc": 2})"}) {
        s.set(path, {200, "application/json", document});
        EXPECT_FALSE(CheckUpdate(version, notes)) << document;
    }

    s.set(path, {200, "application/json", R"({"kavor_pc": "9.0.0.0"})"});
    const int before = s.hits(path);
    // updata_Josn now names an https address on this host. The test expects no request at all,
    // even though the path would offer 9.0.0.0.
    writeBytes(SettingsPath(), "[system]\nhost=127.0.0.1:" + QByteArray::number(s.port()) +
                                   "\nupdata_Josn=https://127.0.0.1:" + QByteArray::number(s.port()) + "/x\n");
    EXPECT_FALSE(CheckUpdate(version, notes));
    EXPECT_EQ(s.hits(path), before);   // no request at all
}

TEST(UpdateCheck, StartupJobShowsListVersionAndRelease)
{
    StandIn s;
    SetADList(nullptr);
    MemoSink sink;
    FakeStartupView quiet;
    // Every path answers 404 here, so the view shows the shipped list and no release, and the sink
    // stays hidden.
    StartupCheck(quiet);   // nothing served: the shipped list, and no release
    EXPECT_TRUE(quiet.version.startsWith("AD版本:") && quiet.version.endsWith("（内置）"));
    EXPECT_TRUE(quiet.titleNote.isEmpty());
    EXPECT_FALSE(sink.shown);

    s.set("/webh/mysoft/adlist.php",
          {200, "application/json", R"({"uptime": " 2026-12-01 ", "list": [{"name": "a", "keyID": "k", "list": ["x"]}]})"});
    s.set("/webh/mysoft/softvar.php", {200, "application/json",
                                       R"({"kavor_pc": "2.0.0.0", "info_pc": [{"var": "2.0.0.0", "info": "a/nb"}]})"});
    FakeStartupView view;
    StartupCheck(view);
    EXPECT_EQ(view.version, "AD版本:2026-12-01（在线）");
    EXPECT_EQ(view.titleNote, " 最新版本:2.0.0.0");
    EXPECT_EQ(sink.text, "有新版发布:2.0.0.0 请到打赏页下载");
    EXPECT_EQ(sink.memo, "a\r\nb");
    EXPECT_TRUE(sink.shown && sink.okButton && sink.memoShown);
    // Drops the downloaded list so later tests begin from nothing loaded.
    SetADList(nullptr);
}

namespace {

// Records each busy call in order, counts clears and strip showings, and keeps every thumbnail's
// size and centre hue.
class FakeCoverView final : public CoverSearchView {
public:
    void ShowBusy(bool b) override { busy.push_back(b); }
    void ClearThumbnails() override { ++clears; }
    void AddThumbnail(const QImage &fitted) override
    {
        sizes.push_back(fitted.size());
        hues.push_back(fitted.pixelColor(fitted.width() / 2, fitted.height() / 2).hue());
    }
    void ShowStrip() override { ++stripShown; }
    std::vector<bool> busy;
    int clears = 0, stripShown = 0;
    std::vector<QSize> sizes;
    std::vector<int> hues;
};

} // namespace

TEST(CoverSearch, ThumbnailsFromTheService)
{
    StandIn s;
    const std::string path = "/webh/mysoft/getImage.php";
    s.set("/p/1.jpg", {200, "image/jpeg", picture("JPEG")});
    s.set("/p/封面 2.png", {200, "image/png", picture("PNG")});   // an address with a blank and Chinese
    s.set("/p/3.gif", {200, "image/gif", kGif});
    s.set("/p/4.bmp", {200, "image/bmp", picture("BMP")});
    s.set("/p/bad.jpg", {200, "image/jpeg", "this is no picture"});
    // Seven addresses: a missing one (404), four decodable pictures, one undecodable body, and a
    // repeat of 1.jpg after it.
    const QString list = QStringLiteral("[\"%1\", \"%2\", \"%3\", \"%4\", \"%5\", \"%6\", \"%7\"]")
                             .arg(s.url("/p/missing.jpg"), s.url("/p/1.jpg"), s.url("/p/封面 2.png"), s.url("/p/3.gif"),
                                  s.url("/p/4.bmp"), s.url("/p/bad.jpg"), s.url("/p/1.jpg"));
    s.set(path, {200, "application/json", list.toStdString()});

    CurParm.BookPram.BookName = "三体 第一部";
    // With the option off and false passed, no request goes out. The later call passes true with
    // the option still off, and it does search.
    CurParm.RunPram.NetImae = false;
    FakeCoverView off;
    GetImageNet(off, false);   // the option is off: no request
    WaitForJobs();
    EXPECT_EQ(s.hits(path), 0);
    EXPECT_TRUE(off.busy.empty());

    FakeCoverView view;
    GetImageNet(view, true);
    WaitForJobs();
    EXPECT_EQ(s.hits(path), 1);
    bool sawQuery = false;
    for (const std::string &t : s.targets())
        sawQuery = sawQuery || t == "/webh/mysoft/getImage.php?kw=%E4%B8%89%E4%BD%93+%E7%AC%AC%E4%B8%80%E9%83%A8";
    EXPECT_TRUE(sawQuery);
    // The missing one is skipped, four pictures arrive, the undecodable one
    // ends the search before the last address.
    ASSERT_EQ(view.sizes.size(), 4u);
    for (const QSize &size : view.sizes)
        EXPECT_EQ(size, QSize(500, 800));
    EXPECT_EQ(view.clears, 1);
    EXPECT_EQ(view.stripShown, 1);
    EXPECT_EQ(view.busy, (std::vector<bool>{true, false}));

    // An empty list, text that is not JSON, and an empty body each give no thumbnails and no
    // strip, but busy still goes on and then off.
    for (const char *answer : {"[]", "not json", ""}) {
        s.set(path, {200, "application/json", answer});
        FakeCoverView empty;
        GetImageNet(empty, true);
        WaitForJobs();
        EXPECT_TRUE(empty.sizes.empty()) << answer;
        EXPECT_EQ(empty.stripShown, 0) << answer;
        EXPECT_EQ(empty.busy, (std::vector<bool>{true, false})) << answer;
    }
}

namespace {

// Lists the addresses of n pictures at the stand-in, picture k answering
// after delayMs(k) in the colour of hue 30 k.
void listPictures(StandIn &s, int n, const std::function<int(int)> &delayMs)
{
    QStringList addresses;
    for (int k = 0; k < n; ++k) {
        const std::string path = "/p/" + std::to_string(k) + ".png";
        // Picture k takes hue 30 k modulo 360; for example, k = 13 gives 390 % 360 = 30.
        s.set(path, {200, "image/png", picture("PNG", QColor::fromHsv(30 * k % 360, 255, 255)), delayMs(k)});
        addresses << QStringLiteral("\"%1\"").arg(s.url(path.c_str()));
    }
    s.set("/webh/mysoft/getImage.php", {200, "application/json", ("[" + addresses.join(',') + "]").toStdString()});
}

} // namespace

TEST(CoverSearch, PicturesComeSideBySideInListOrder)
{
    // Later pictures answer sooner; the strip still shows the list's order.
    StandIn s;
    // Picture 0 waits 600 ms and picture 11 waits 50 ms, so answers arrive in reverse order.
    listPictures(s, 12, [](int k) { return 50 * (12 - k); });
    CurParm.BookPram.BookName = "三体";
    FakeCoverView view;
    GetImageNet(view, true);
    WaitForJobs();
    ASSERT_EQ(view.hues.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(view.hues[size_t(k)], 30 * k % 360, 3) << "picture " << k;
    // At least two fetches overlapped, yet never more than kCoverFetchesAtOnce.
    EXPECT_GE(s.maxInFlight(), 2);
    EXPECT_LE(s.maxInFlight(), kCoverFetchesAtOnce);
}

TEST(CoverSearch, ManySlowPicturesEndAtTheSearchDeadline)
{
    // Each picture alone would keep within a request's own time limit; a
    // thousand of them must not keep the search (and the window's close)
    // busy for hours.
    StandIn s;
    // Each picture waits 3000 ms, twice the 1500 ms search deadline, so none arrives, yet the
    // strip is still shown once.
    listPictures(s, 1000, [](int) { return 3000; });
    SetCoverSearchDeadline(std::chrono::milliseconds(1500));
    CurParm.BookPram.BookName = "三体";
    FakeCoverView view;
    QElapsedTimer t;
    t.start();
    GetImageNet(view, true);
    WaitForJobs();
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(view.sizes.empty());
    EXPECT_EQ(view.stripShown, 1);
    EXPECT_EQ(view.busy, (std::vector<bool>{true, false}));
    EXPECT_LE(s.maxInFlight(), kCoverFetchesAtOnce);
    SetCoverSearchDeadline(std::chrono::seconds(20));
}

TEST(WebRequests, AnswersLargerThanTheirLimitFail)
{
    StandIn s;
    // Each limit is tested at exactly its size, which passes, and at one byte over, which fails.
    const std::string document(size_t(kDocumentAnswerLimit), 'd');
    const std::string picture(size_t(kPictureAnswerLimit), 'p');
    s.set("/document", {200, "text/plain", document});
    s.set("/document+1", {200, "text/plain", document + "d"});
    s.set("/picture", {200, "image/jpeg", picture});
    s.set("/picture+1", {200, "image/jpeg", picture + "p"});

    EXPECT_EQ(WebGetText(s.url("/document")).size(), qsizetype(document.size()));
    EXPECT_EQ(WebGetText(s.url("/document+1")), QString());
    QByteArray stream;
    EXPECT_TRUE(WebGetStream(s.url("/picture"), stream));
    EXPECT_EQ(stream.size(), qsizetype(picture.size()));
    EXPECT_FALSE(WebGetStream(s.url("/picture+1"), stream));
    EXPECT_TRUE(stream.isEmpty());
    // A limit passed by the caller (1000) applies in place of the document limit.
    EXPECT_EQ(WebGetText(s.url("/document"), 1000), QString());   // a caller's own limit
}

TEST(WebRequests, EndlessAndHugeAnswersFailWithoutHoldingThem)
{
    // Bodies without a length that never end, and a length of 2 GB: each is
    // refused at its limit, long before the deadline.
    httplib::Server server;
    server.Get("/endless", [](const httplib::Request &, httplib::Response &res) {
        // A chunked body of 64 KB blocks with no length. The provider keeps writing until
        // sink.write reports failure.
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink &sink) {
            static const std::string block(64 * 1024, 'e');
            return sink.write(block.data(), block.size());
        });
    });
    server.Get("/huge", [](const httplib::Request &, httplib::Response &res) {
        // Declares a Content-Length of 2 << 30 = 2147483648 bytes, served in 64 KB blocks.
        res.set_content_provider(size_t(2) << 30, "image/jpeg", [](size_t, size_t, httplib::DataSink &sink) {
            static const std::string block(64 * 1024, 'h');
            return sink.write(block.data(), block.size());
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    SetWebTimeout(std::chrono::seconds(30));
    QElapsedTimer t;
    t.start();
    for (const char *path : {"/endless", "/huge"}) {
        EXPECT_EQ(WebGetText(base + path), QString()) << path;
        QByteArray stream;
        EXPECT_FALSE(WebGetStream(base + path, stream)) << path;
        EXPECT_TRUE(stream.isEmpty()) << path;
    }
    // Two paths, two calls each, all ending well under the 30 s limit set above.
    EXPECT_LT(t.elapsed(), 20000);   // ended by the size limits, not the deadline
    SetWebTimeout(std::chrono::seconds(10));
    server.stop();
    thread.join();
}
