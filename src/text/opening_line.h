#pragma once

#include <QStringView>

// Whether the first line of a book is story text, which belongs in the 前言
// page, rather than its title, author line or a site banner, which do not.
// Run after the ad pass, so a banner the rules know is blank by then.
bool OpeningLineIsStory(QStringView line);
