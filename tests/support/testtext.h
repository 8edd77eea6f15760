#pragma once

#include <QString>

// Every UTF-16 code unit once, in order, lone surrogate halves and all: the text that any
// escaping of strings has to get right, character for character.
QString everyCodeUnit();
