#pragma once

#include <QByteArray>
#include <QImage>

// A progressive JPEG read at an eighth of its size from the mean of each
// 8 x 8 block alone (its DC coefficients). Decoders keep every coefficient
// of such a picture until its last scan, some 3 bytes a pixel; the means
// need one number a block. For covers of photographs of tens of megapixels.

// The picture at one eighth of its width and height (rounded up); a null
// image for anything but an 8-bit progressive JPEG of one (grey) or three
// (YCbCr or RGB) components with Huffman coding, or a damaged one.
QImage ReadProgressiveJpegEighth(const QByteArray &bytes);

// Whether bytes begin as a progressive JPEG.
bool IsProgressiveJpeg(const QByteArray &bytes);
