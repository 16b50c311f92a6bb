#pragma once

#include <QImage>
#include <QString>

// Every cover is a 500 x 800 picture. The operations without a title argument
// use CurParm.BookPram.BookName.

constexpr int kCoverWidth = 500;
constexpr int kCoverHeight = 800;

// The whole source stretched over 500 x 800 with smooth scaling.
QImage FitCover(const QImage &source);

// A picture the user gives as the book's cover, its proportions kept: as
// large as it is up to 2560 px each way (Kindle asks for 1600 x 2560), a
// small one enlarged to 800 px high. A null source gives FitCover's page.
constexpr int kLargestCoverSide = 2560;
QImage FitBookCover(const QImage &source);

// A picture that is to become a cover, from a file or from bytes; null when
// it cannot be read. Pictures far larger than a cover (phone photos of 48
// megapixels and more pass the toolkit's allocation limit when read whole)
// are read scaled down, to at most four times the cover's size each way.
QImage ReadCoverPicture(const QString &path, QString *error = nullptr);
QImage ReadCoverPicture(const QByteArray &bytes, QString *error = nullptr);

// The built-in background with the title drawn on it.
QImage DefaultCoverImage(const QString &title);

// The title over the cover: 50 px, black, centred, wrapped in the rectangle
// from (0, 50) to (500, 800); on a cover of another size, the same measures
// scaled with the picture.
QImage DrawTitle(const QImage &cover, const QString &title);

// The clipboard's picture, fitted; false (cover unchanged) when it holds none.
bool PasteCover(QImage &image);

// Writes the picture as PNG to path; false, with nothing at path, when the
// picture is null or any write fails.
bool SaveCoverFile(const QImage &image, const QString &path);

// A picture file the user names: only a regular file of at most 20 MB is
// read (a FIFO or a device would hang or fill the memory). Null with a
// reason in error when it cannot be read or decoded.
QImage LoadCoverFile(const QString &path, QString *error = nullptr);
