#pragma once

#include "mobi/book_markup.h"
#include "mobi/kf8_text.h"
#include "mobi/mobi6_text.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <vector>

// Every record of a Kindle file laid out before any text is compressed:
// the texts' lengths, and with them the number of text records, follow
// from one pass over the pages, so the file's record count is known before
// the work of writing it.

namespace kmobi {

// One part of the file (MOBI 6, or KF8): record 0, the text records to
// come, then every record after them.
struct PartPlan {
    QByteArray record0;
    qsizetype textRecords = 0;
    QList<QByteArray> after;
    qsizetype records() const { return 1 + textRecords + after.size(); }
};

class BookPlan {
public:
    BookPlan(const MobiBook &book, MobiFlavour flavour);

    qsizetype recordCount() const;
    bool joint() const { return mobi6_.has_value(); }

    const PartPlan &mobi6Part() const { return mobi6Part_; }
    const PartPlan &kf8Part() const { return kf8Part_; }
    const Mobi6Text &mobi6() const { return *mobi6_; }
    const Kf8Text &kf8() const { return *kf8_; }
    // The trailing entries of MOBI 6 text record r after the multibyte one.
    const QByteArray &trailing(qsizetype r) const { return tbs_[size_t(r)]; }
    // The same for KF8 text record r.
    const QByteArray &kf8Trailing(qsizetype r) const { return kf8Tbs_[size_t(r)]; }

private:
    void planMobi6(const MobiBook &book, quint32 uid);
    void planKf8(const MobiBook &book, quint32 uid);

    std::vector<FlatNavPoint> toc_;
    std::optional<Mobi6Text> mobi6_;
    std::optional<Kf8Text> kf8_;
    std::vector<QByteArray> tbs_, kf8Tbs_;
    PartPlan mobi6Part_, kf8Part_;
};

} // namespace kmobi
