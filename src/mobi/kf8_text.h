#pragma once

#include "mobi/book_markup.h"

#include <QByteArray>

#include <functional>
#include <vector>

// The text of the KF8 part: one file per page (the contents page first),
// each a skeleton with its body cut into fragments of at most 8 KB at the
// body's block elements, which carry aid attributes for the fragments'
// selectors, as kindlegen cuts them; a block longer than that is cut inside,
// between characters outside tags and entities, and the pieces inside it
// name it as their place. The stylesheet follows as flow 1.

namespace kmobi {

constexpr int kFragmentSize = 8192;

struct Kf8Fragment {
    quint32 insertAt = 0;   // where it goes, counted in the whole text
    quint32 offset = 0;     // where it starts after its file's skeleton
    quint32 length = 0;
    int file = 0;
    QByteArray selector;    // where it goes when not its file's selector: inside a block
};

struct Kf8File {
    quint32 start = 0;             // of the skeleton
    quint32 skeletonLength = 0;
    quint32 length = 0;            // skeleton and fragments
    int firstFragment = 0;
    int fragmentCount = 0;
    QByteArray selector;           // where its fragments go
};

class Kf8Text {
public:
    // Lays the text out (every page is cut once to learn its fragments)
    // without keeping it.
    Kf8Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc);

    quint32 markupLength() const { return markupLength_; }
    quint32 length() const { return markupLength_ + quint32(book_.stylesheet.size()); }
    const std::vector<Kf8File> &files() const { return files_; }   // page i is file i + 1
    const std::vector<Kf8Fragment> &fragments() const { return fragments_; }

    void Emit(const std::function<void(const QByteArray &)> &sink) const;
    QByteArray Whole() const;

private:
    struct Built;
    // The file's layout; with a sink its text goes there, and only the
    // skeleton and body length of the layout are filled in.
    Built build(int file, quint32 &aid, const std::function<void(const QByteArray &)> *sink = nullptr) const;
    void place(const Built &built, int file);

    const MobiBook &book_;
    const std::vector<FlatNavPoint> &toc_;
    std::vector<Kf8File> files_;
    std::vector<Kf8Fragment> fragments_;
    quint32 markupLength_ = 0;
};

} // namespace kmobi
