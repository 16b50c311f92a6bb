#include "net/cover_search.h"

#include "cover/cover.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/parameters.h"
#include "net/web_requests.h"

#include <QJsonArray>
#include <QJsonDocument>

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
    StartJob([&view, address] {
        QStringList pictures;
        try {
            const QString answer = WebGetText(address);
            if (!answer.isEmpty()) {
                const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
                for (const QJsonValue v : doc.array())
                    pictures << v.toVariant().toString();
            }
            QByteArray stream;
            for (const QString &picture : pictures) {
                if (!WebGetStream(picture, stream))
                    continue;
                bool decoded = false;
                RunOnUi([&] { decoded = Addimage(view, stream); });
                if (!decoded)
                    break;   // a body that is no picture ends the search here
            }
        } catch (...) {
        }
        RunOnUi([&view, &pictures] {
            if (!pictures.isEmpty())
                view.ShowStrip();
            view.ShowBusy(false);
        });
    });
}
