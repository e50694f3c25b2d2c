// Stand-ins for the QtCore functions that look for a text in another
// (startsWith, endsWith, indexOf; contains is indexOf inline), for
// ComparisonLog: linked in place of the functions as its other stand-ins
// are (kWrappedComparisons in CMakeLists.txt). A search that fails notes
// the needle against the part of the text it would have had to match: the
// prefix of the needle's length for startsWith, and for indexOf from the
// place the search began (so that the rest of the text stays as it was),
// the suffix for endsWith. A text shorter than the needle is noted whole.
#include "tests/fuzz/ComparisonLog.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// Each __wrap_ function calls its __real_ counterpart, which the linker binds to the QtCore
// symbol, and returns that result unchanged. Only when the search failed and
// ComparisonLog::recording() is true does it pass the text, start position and needle to
// noteSearched. The QString overloads turn a QLatin1String needle into a QString and record UTF-16
// units, while the QByteArray overloads record bytes and measure a char* needle with strlen,
// skipping a null one. Part tells noteSearched whether to take the span from a start position or
// from the end of the text.
enum class Part { Start, End };

// Turns a Qt-style from into an index within [0, size]: a negative from counts back from the end,
// then anything still out of range is pinned. With size 10, from -3 gives 7, from -15 gives -5 and
// then 0, and from 12 gives 10.
int clampedFrom(int from, int size)
{
    if (from < 0)
        from += size;
    // Clamping to size rather than size - 1 lets begin equal size, which yields an empty span
    // below instead of a pointer past the text.
    return std::clamp(from, 0, size);
}

void noteSearched(const QString &text, int from, const QString &needle, Part part)
{
    // For End the span begins needle.size() units before the end, or at 0 when the text is
    // shorter; from is not used there, which is why the endsWith wrappers pass 0.
    const int begin = part == Part::End ? std::max(0, text.size() - needle.size()) : clampedFrom(from, text.size());
    // length never exceeds what is left after begin, so the span stays inside the text. Text "abc"
    // with needle "bcde" and End: begin = max(0, 3 - 4) = 0, length = min(4, 3) = 3, so the whole
    // text is noted.
    const int length = std::min(needle.size(), text.size() - begin);
    // QChar and char16_t are both 16-bit units, so constData() is reinterpreted to hand the raw
    // UTF-16 to noteUtf16; the needle always goes in at its full size.
    ComparisonLog::noteUtf16(reinterpret_cast<const char16_t *>(text.constData()) + begin, std::size_t(length),
                             reinterpret_cast<const char16_t *>(needle.constData()), std::size_t(needle.size()));
}

// Byte counterpart of the QString overload; needleSize is passed in because a char* needle carries
// no size of its own.
void noteSearched(const QByteArray &text, int from, const char *needle, int needleSize, Part part)
{
    const int begin = part == Part::End ? std::max(0, text.size() - needleSize) : clampedFrom(from, text.size());
    const int length = std::min(needleSize, text.size() - begin);
    ComparisonLog::note(text.constData() + begin, std::size_t(length), needle, std::size_t(needleSize));
}

} // namespace

extern "C" {

// Declarations of the QtCore functions under their __real_ names; extern "C" keeps these mangled
// names exactly as written so the linker can match them.
bool __real__ZNK7QString10startsWithERKS_N2Qt15CaseSensitivityE(const QString *, const QString &,
                                                                 Qt::CaseSensitivity);
bool __real__ZNK7QString10startsWithE13QLatin1StringN2Qt15CaseSensitivityE(const QString *, QLatin1String,
                                                                            Qt::CaseSensitivity);
bool __real__ZNK7QString8endsWithERKS_N2Qt15CaseSensitivityE(const QString *, const QString &, Qt::CaseSensitivity);
bool __real__ZNK7QString8endsWithE13QLatin1StringN2Qt15CaseSensitivityE(const QString *, QLatin1String,
                                                                         Qt::CaseSensitivity);
int __real__ZNK7QString7indexOfERKS_iN2Qt15CaseSensitivityE(const QString *, const QString &, int,
                                                             Qt::CaseSensitivity);
int __real__ZNK7QString7indexOfE13QLatin1StringiN2Qt15CaseSensitivityE(const QString *, QLatin1String, int,
                                                                        Qt::CaseSensitivity);
bool __real__ZNK10QByteArray10startsWithERKS_(const QByteArray *, const QByteArray &);
bool __real__ZNK10QByteArray10startsWithEPKc(const QByteArray *, const char *);
bool __real__ZNK10QByteArray8endsWithERKS_(const QByteArray *, const QByteArray &);
bool __real__ZNK10QByteArray8endsWithEPKc(const QByteArray *, const char *);
int __real__ZNK10QByteArray7indexOfERKS_i(const QByteArray *, const QByteArray &, int);
int __real__ZNK10QByteArray7indexOfEPKci(const QByteArray *, const char *, int);

// The real call runs first and its result is returned as is, so noting never changes what the
// caller sees; recording() is asked only after a failure.
bool __wrap__ZNK7QString10startsWithERKS_N2Qt15CaseSensitivityE(const QString *self, const QString &needle,
                                                                 Qt::CaseSensitivity cs)
{
    const bool found = __real__ZNK7QString10startsWithERKS_N2Qt15CaseSensitivityE(self, needle, cs);
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, needle, Part::Start);
    return found;
}

bool __wrap__ZNK7QString10startsWithE13QLatin1StringN2Qt15CaseSensitivityE(const QString *self, QLatin1String needle,
                                                                            Qt::CaseSensitivity cs)
{
    const bool found = __real__ZNK7QString10startsWithE13QLatin1StringN2Qt15CaseSensitivityE(self, needle, cs);
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, QString(needle), Part::Start);
    return found;
}

bool __wrap__ZNK7QString8endsWithERKS_N2Qt15CaseSensitivityE(const QString *self, const QString &needle,
                                                              Qt::CaseSensitivity cs)
{
    const bool found = __real__ZNK7QString8endsWithERKS_N2Qt15CaseSensitivityE(self, needle, cs);
    // The 0 only fills the parameter; Part::End makes noteSearched take the span from the end
    // instead.
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, needle, Part::End);
    return found;
}

bool __wrap__ZNK7QString8endsWithE13QLatin1StringN2Qt15CaseSensitivityE(const QString *self, QLatin1String needle,
                                                                         Qt::CaseSensitivity cs)
{
    const bool found = __real__ZNK7QString8endsWithE13QLatin1StringN2Qt15CaseSensitivityE(self, needle, cs);
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, QString(needle), Part::End);
    return found;
}

int __wrap__ZNK7QString7indexOfERKS_iN2Qt15CaseSensitivityE(const QString *self, const QString &needle, int from,
                                                             Qt::CaseSensitivity cs)
{
    const int at = __real__ZNK7QString7indexOfERKS_iN2Qt15CaseSensitivityE(self, needle, from, cs);
    // indexOf reports failure as a negative index; from is passed on as the caller gave it,
    // negatives included, and clampedFrom turns it into a start index.
    if (at < 0 && ComparisonLog::recording())
        noteSearched(*self, from, needle, Part::Start);
    return at;
}

int __wrap__ZNK7QString7indexOfE13QLatin1StringiN2Qt15CaseSensitivityE(const QString *self, QLatin1String needle,
                                                                        int from, Qt::CaseSensitivity cs)
{
    const int at = __real__ZNK7QString7indexOfE13QLatin1StringiN2Qt15CaseSensitivityE(self, needle, from, cs);
    if (at < 0 && ComparisonLog::recording())
        noteSearched(*self, from, QString(needle), Part::Start);
    return at;
}

bool __wrap__ZNK10QByteArray10startsWithERKS_(const QByteArray *self, const QByteArray &needle)
{
    const bool found = __real__ZNK10QByteArray10startsWithERKS_(self, needle);
    // constData() with size() keeps every byte of a QByteArray needle, embedded NULs included.
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, needle.constData(), needle.size(), Part::Start);
    return found;
}

bool __wrap__ZNK10QByteArray10startsWithEPKc(const QByteArray *self, const char *needle)
{
    const bool found = __real__ZNK10QByteArray10startsWithEPKc(self, needle);
    // needle is tested before strlen, which needs a non-null pointer; a null needle still reaches
    // the real function but is never noted.
    if (!found && needle && ComparisonLog::recording())
        noteSearched(*self, 0, needle, int(std::strlen(needle)), Part::Start);
    return found;
}

bool __wrap__ZNK10QByteArray8endsWithERKS_(const QByteArray *self, const QByteArray &needle)
{
    const bool found = __real__ZNK10QByteArray8endsWithERKS_(self, needle);
    if (!found && ComparisonLog::recording())
        noteSearched(*self, 0, needle.constData(), needle.size(), Part::End);
    return found;
}

bool __wrap__ZNK10QByteArray8endsWithEPKc(const QByteArray *self, const char *needle)
{
    const bool found = __real__ZNK10QByteArray8endsWithEPKc(self, needle);
    if (!found && needle && ComparisonLog::recording())
        noteSearched(*self, 0, needle, int(std::strlen(needle)), Part::End);
    return found;
}

int __wrap__ZNK10QByteArray7indexOfERKS_i(const QByteArray *self, const QByteArray &needle, int from)
{
    const int at = __real__ZNK10QByteArray7indexOfERKS_i(self, needle, from);
    if (at < 0 && ComparisonLog::recording())
        noteSearched(*self, from, needle.constData(), needle.size(), Part::Start);
    return at;
}

int __wrap__ZNK10QByteArray7indexOfEPKci(const QByteArray *self, const char *needle, int from)
{
    const int at = __real__ZNK10QByteArray7indexOfEPKci(self, needle, from);
    // Same null guard as the char* startsWith; strlen stops at the first NUL, so only the C string
    // up to it is noted as the needle.
    if (at < 0 && needle && ComparisonLog::recording())
        noteSearched(*self, from, needle, int(std::strlen(needle)), Part::Start);
    return at;
}

} // extern "C"
