#pragma once

// The language the user's session runs in.
class SystemLocale
{
public:
    static bool isEnglish();
};
