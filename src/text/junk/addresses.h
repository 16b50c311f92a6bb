#pragma once

#include "text/junk/junk_text.h"

// Web addresses in any disguise: plain (www.abcd.com, http://…/1.html),
// full-width or look-alike letters (ｗＷw．abcＤtxt．ｎｅｔ, /cｏм\), letters
// spaced out (w w w . 5 1 7 z . c o m), dots written as 。 点 · between the
// labels. Widths are folded, the spacing and the decoration between letters
// dropped; what is left must carry a scheme, "www" or a known top-level
// domain after letters or digits.

namespace junk {

struct AddressHit {
    Span span;
    bool disguised = false;   // no one writes an address like that in a story
    bool scheme = false;      // http:// or https://
};

// Every address of the line, in order, not overlapping.
QList<AddressHit> FindAddresses(QStringView line);

} // namespace junk

namespace junk {

// What the address detector cuts: each address with the site words around
// it. A plain address is cut when it stands on its own (in brackets, or
// with the line's ends, blanks or punctuation on both sides of it and its
// site words) and not inside a quotation; a disguised one always.
QList<Span> FindAddressJunk(QStringView line);

} // namespace junk
