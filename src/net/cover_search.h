#pragma once

#include <QByteArray>
#include <QImage>

#include <chrono>

// The online cover search: the maker's service lists pictures for a title;
// each one that downloads becomes a 500 x 800 thumbnail.

// The cover frame's side of the search; every call comes on the UI thread.
class CoverSearchView {
public:
    virtual ~CoverSearchView() = default;
    virtual void ShowBusy(bool busy) = 0;
    virtual void ClearThumbnails() = 0;
    virtual void AddThumbnail(const QImage &fitted) = 0;
    virtual void ShowStrip() = 0;
    // A search the user asked for found no picture (no network, no answer,
    // an empty list): say so rather than nothing.
    virtual void ShowNothingFound() {}
};

// Starts a search for CurParm's title and returns at once (force false:
// only when the option "网络获取封面" is on). The view must outlive the
// search; WaitForJobs waits for it. A search ends by its deadline whatever
// the service lists, fetching a few pictures at a time; the thumbnails still
// come in the order of the list.
void GetImageNet(CoverSearchView &view, bool force);

// How long one search may take as a whole (20 s unless set); tests shorten
// it.
void SetCoverSearchDeadline(std::chrono::milliseconds limit);
// How many pictures are fetched at once.
inline constexpr int kCoverFetchesAtOnce = 4;

// Decodes a downloaded picture into a thumbnail; false when it is no picture.
bool Addimage(CoverSearchView &view, const QByteArray &stream);
