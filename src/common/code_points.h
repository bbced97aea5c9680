#pragma once

#include <QString>

// User-facing counts and cuts are in characters (code points): an emoji outside the basic plane
// is one character, and a cut never leaves half of a surrogate pair behind.
namespace code_points {

inline int count(const QString &text)
{
    int n = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

inline QString first(const QString &text, int max_count)
{
    int i = 0;
    for (int n = 0; n < max_count && i < text.size(); ++n) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++i;
    }
    return text.left(i);
}

}  // namespace code_points
