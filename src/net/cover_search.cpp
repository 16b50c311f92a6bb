#include "net/cover_search.h"

#include "cover/cover.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/parameters.h"
#include "net/web_requests.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

std::atomic<long long> g_searchLimitMs{20000};

// The pictures of one answer, fetched a few at a time by threads of their
// own and taken in list order. A fetch starts only when its picture is
// among the next few to be taken, so finished pictures never pile up
// behind a slow one.
class PictureFetches {
public:
    PictureFetches(const QStringList &addresses, WebClock::time_point deadline)
        : addresses_(addresses), deadline_(deadline), results_(size_t(addresses.size()))
    {
        const int workers = std::min<int>(kCoverFetchesAtOnce, int(addresses.size()));
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this] { fetchLoop(); });
    }
    ~PictureFetches()
    {
        {
            std::lock_guard l(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &worker : workers_)
            worker.join();   // a fetch under way ends by the deadline
    }

    // The body of picture k (taken in order from 0), empty when it could not
    // be fetched.
    QByteArray Take(qsizetype k)
    {
        std::unique_lock l(lock_);
        wake_.wait(l, [&] { return results_[size_t(k)].has_value(); });
        QByteArray body = std::move(*results_[size_t(k)]);
        results_[size_t(k)] = QByteArray();
        taken_ = k + 1;
        wake_.notify_all();
        return body;
    }

private:
    void fetchLoop()
    {
        for (;;) {
            qsizetype k = 0;
            {
                std::unique_lock l(lock_);
                wake_.wait(l, [this] { return stopping_ || next_ >= addresses_.size() ||
                                              next_ < taken_ + kCoverFetchesAtOnce; });
                if (stopping_ || next_ >= addresses_.size())
                    return;
                k = next_++;
            }
            QByteArray body;
            if (!WebGetStream(addresses_[k], body, kPictureAnswerLimit, deadline_))
                body.clear();
            {
                std::lock_guard l(lock_);
                results_[size_t(k)] = std::move(body);
            }
            wake_.notify_all();
        }
    }

    const QStringList addresses_;
    const WebClock::time_point deadline_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::optional<QByteArray>> results_;
    qsizetype next_ = 0;    // the next picture to fetch
    qsizetype taken_ = 0;   // pictures taken so far
    bool stopping_ = false;
    std::vector<std::thread> workers_;   // last: they start once the rest is in place
};

} // namespace

void SetCoverSearchDeadline(std::chrono::milliseconds limit)
{
    g_searchLimitMs = limit.count();
}

bool Addimage(CoverSearchView &view, const QByteArray &stream)
{
    const QImage picture = ReadCoverPicture(stream);
    if (picture.isNull())
        return false;
    view.AddThumbnail(FitCover(picture));
    return true;
}

void GetImageNet(CoverSearchView &view, bool force)
{
    if (!force && !CurParm.RunPram.NetImae)
        return;
    RunOnUi([&view] {
        view.ShowBusy(true);
        view.ClearThumbnails();
    });
    const QString address =
        MakerUrl(QStringLiteral("/webh/mysoft/getImage.php?kw=") + URLEncode(CurParm.BookPram.BookName));
    const auto limit = std::chrono::milliseconds(g_searchLimitMs.load());
    StartJob([&view, address, limit, force] {
        const WebClock::time_point deadline = WebClock::now() + limit;
        QStringList pictures;
        try {
            const QString answer = WebGetText(address, kDocumentAnswerLimit, deadline);
            if (!answer.isEmpty()) {
                const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
                for (const QJsonValue v : doc.array())
                    pictures << v.toVariant().toString();
            }
            PictureFetches fetches(pictures, deadline);
            for (qsizetype k = 0; k < pictures.size() && WebClock::now() < deadline; ++k) {
                const QByteArray stream = fetches.Take(k);
                if (stream.isEmpty())
                    continue;
                bool decoded = false;
                RunOnUi([&] { decoded = Addimage(view, stream); });
                if (!decoded)
                    break;   // a body that is no picture ends the search here
            }
        } catch (...) {
        }
        RunOnUi([&view, &pictures, force] {
            if (!pictures.isEmpty())
                view.ShowStrip();
            view.ShowBusy(false);
            if (pictures.isEmpty() && force)
                view.ShowNothingFound();
        });
    });
}
