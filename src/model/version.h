#pragma once

#include <QString>

// The program's version: four decimal numbers joined by ".".
QString GetVersionStr();
