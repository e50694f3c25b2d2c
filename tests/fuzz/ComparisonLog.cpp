#include "tests/fuzz/ComparisonLog.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace {

std::atomic<bool> g_recording{false};
// Incremented once per record call, so a number taken during a recording differs from those of
// earlier ones.
std::atomic<unsigned> g_recordingNumber{0};
std::mutex g_lock;
std::set<ComparedPair> *g_pairs = nullptr; // under g_lock; set while recording
// A stand-in's own bookkeeping (std::string, Qt's conversions) may compare
// texts too; those are not the code's comparisons.
thread_local bool t_noting = false;

// fromRawData wraps the UTF-16 units without copying; toUtf8 then makes the bytes, so the units
// need only live for this call.
std::string utf8Of(const char16_t *text, std::size_t size)
{
    const QByteArray utf8 = QString::fromRawData(reinterpret_cast<const QChar *>(text), int(size)).toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

// Writes each code unit as two bytes in the chosen order: the unit 0x0041 gives 41 00
// little-endian and 00 41 big-endian, so the result is always 2 * size bytes.
std::string utf16Of(const char16_t *text, std::size_t size, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        const char high = char(text[i] >> 8);
        const char low = char(text[i] & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Deduplication goes by ComparedPair's operator<, which looks only at left and right, so a later
// insert of the same bytes with other stand-for texts is dropped and the first texts stay.
void insert(std::string left, std::string right, const std::string &leftText = {},
            const std::string &rightText = {})
{
    // Equal texts give a mutation nothing to use, and a text over kMaxText bytes is dropped whole
    // rather than cut; one 300-byte side drops the pair.
    if (left == right || left.size() > ComparisonLog::kMaxText || right.size() > ComparisonLog::kMaxText)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_pairs && g_pairs->size() < ComparisonLog::kMaxPairs)
        g_pairs->insert({std::move(left), std::move(right), leftText, rightText});
}

} // namespace

// The set lives on this stack frame, so g_pairs is published before the flag goes up and cleared
// only after it goes down; other threads reach it only under g_lock.
std::vector<ComparedPair> ComparisonLog::record(const std::function<void()> &run)
{
    std::set<ComparedPair> pairs;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_pairs = &pairs;
    }
    g_recordingNumber.fetch_add(1);
    g_recording.store(true);
    run();
    g_recording.store(false);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_pairs = nullptr;
    }
    return {pairs.begin(), pairs.end()};
}

bool ComparisonLog::recording()
{
    return g_recording.load(std::memory_order_relaxed);
}

unsigned ComparisonLog::recordingNumber()
{
    return g_recordingNumber.load(std::memory_order_relaxed);
}

void ComparisonLog::note(const void *left, std::size_t leftSize, const void *right, std::size_t rightSize)
{
    // The flag is per thread, so noting on one thread does not hide comparisons another thread
    // makes meanwhile.
    if (t_noting)
        return;
    t_noting = true;
    insert(std::string(static_cast<const char *>(left), leftSize),
           std::string(static_cast<const char *>(right), rightSize));
    t_noting = false;
}

void ComparisonLog::noteUtf16(const char16_t *left, std::size_t leftSize, const char16_t *right,
                              std::size_t rightSize)
{
    if (t_noting)
        return;
    t_noting = true;
    // The UTF-8 pair carries no stand-for texts; the two UTF-16 pairs carry the UTF-8 ones. With
    // ASCII texts of 200 units the UTF-8 pair fits kMaxText, but insert drops the 400-byte UTF-16
    // pairs.
    const std::string leftText = utf8Of(left, leftSize);
    const std::string rightText = utf8Of(right, rightSize);
    insert(leftText, rightText);
    insert(utf16Of(left, leftSize, false), utf16Of(right, rightSize, false), leftText, rightText);
    insert(utf16Of(left, leftSize, true), utf16Of(right, rightSize, true), leftText, rightText);
    t_noting = false;
}

// The stand-ins. Each calls the real function first and notes the texts
// only when they differ and a recording is open. The names are those the
// linker gives (-Wl,--wrap=<name>: our calls to <name> reach __wrap_<name>,
// and __real_<name> is the function itself).
namespace {

const char16_t *utf16(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.constData()); // utf16() would copy a raw text
}

void noteTexts(const QString &left, const QString &right)
{
    ComparisonLog::noteUtf16(utf16(left), std::size_t(left.size()), utf16(right), std::size_t(right.size()));
}

} // namespace

extern "C" {

int __real_memcmp(const void *, const void *, std::size_t);
int __real_strcmp(const char *, const char *);
int __real_strncmp(const char *, const char *, std::size_t);
int __real__Z7qstrcmpPKcS0_(const char *, const char *);
int __real__Z7qstrcmpRK10QByteArrayPKc(const QByteArray &, const char *);
bool __real__ZeqRK7QStringS1_(const QString &, const QString &);
bool __real__ZNK7QStringeqE13QLatin1String(const QString *, QLatin1String);
int __real__ZNK7QString7compareERKS_N2Qt15CaseSensitivityE(const QString *, const QString &, Qt::CaseSensitivity);
int __real__ZNK7QString7compareE13QLatin1StringN2Qt15CaseSensitivityE(const QString *, QLatin1String,
                                                                         Qt::CaseSensitivity);
int __real__ZN7QString14compare_helperEPK5QChariPKciN2Qt15CaseSensitivityE(const QChar *, int, const char *, int,
                                                                            Qt::CaseSensitivity);
bool __real__ZltRK7QStringS1_(const QString &, const QString &);
int __real__Z7qstrcmpRK10QByteArrayS1_(const QByteArray &, const QByteArray &);

int __wrap_memcmp(const void *left, const void *right, std::size_t size)
{
    const int result = __real_memcmp(left, right, size);
    if (result != 0 && ComparisonLog::recording())
        ComparisonLog::note(left, size, right, size);
    return result;
}

int __wrap_strcmp(const char *left, const char *right)
{
    const int result = __real_strcmp(left, right);
    if (result != 0 && ComparisonLog::recording())
        ComparisonLog::note(left, std::strlen(left), right, std::strlen(right));
    return result;
}

int __wrap_strncmp(const char *left, const char *right, std::size_t size)
{
    const int result = __real_strncmp(left, right, size);
    if (result != 0 && ComparisonLog::recording())
        ComparisonLog::note(left, strnlen(left, size), right, strnlen(right, size));
    return result;
}

int __wrap__Z7qstrcmpPKcS0_(const char *left, const char *right)
{
    const int result = __real__Z7qstrcmpPKcS0_(left, right);
    // A null side has no text to note, so the pair is skipped while the result still passes
    // through.
    if (result != 0 && left && right && ComparisonLog::recording())
        ComparisonLog::note(left, std::strlen(left), right, std::strlen(right));
    return result;
}

int __wrap__Z7qstrcmpRK10QByteArrayPKc(const QByteArray &left, const char *right)
{
    const int result = __real__Z7qstrcmpRK10QByteArrayPKc(left, right);
    if (result != 0 && right && ComparisonLog::recording())
        ComparisonLog::note(left.constData(), std::size_t(left.size()), right, std::strlen(right));
    return result;
}

bool __wrap__ZeqRK7QStringS1_(const QString &left, const QString &right)
{
    const bool equal = __real__ZeqRK7QStringS1_(left, right);
    if (!equal && ComparisonLog::recording())
        noteTexts(left, right);
    return equal;
}

bool __wrap__ZNK7QStringeqE13QLatin1String(const QString *self, QLatin1String other)
{
    const bool equal = __real__ZNK7QStringeqE13QLatin1String(self, other);
    // The Latin-1 side is made into a QString so that both sides reach noteUtf16 as UTF-16.
    if (!equal && ComparisonLog::recording())
        noteTexts(*self, QString(other));
    return equal;
}

int __wrap__ZNK7QString7compareERKS_N2Qt15CaseSensitivityE(const QString *self, const QString &other,
                                                           Qt::CaseSensitivity cs)
{
    const int result = __real__ZNK7QString7compareERKS_N2Qt15CaseSensitivityE(self, other, cs);
    // The case sensitivity affects only the result; the texts are noted as given.
    if (result != 0 && ComparisonLog::recording())
        noteTexts(*self, other);
    return result;
}

int __wrap__ZNK7QString7compareE13QLatin1StringN2Qt15CaseSensitivityE(const QString *self, QLatin1String other,
                                                                     Qt::CaseSensitivity cs)
{
    const int result = __real__ZNK7QString7compareE13QLatin1StringN2Qt15CaseSensitivityE(self, other, cs);
    if (result != 0 && ComparisonLog::recording())
        noteTexts(*self, QString(other));
    return result;
}

int __wrap__ZN7QString14compare_helperEPK5QChariPKciN2Qt15CaseSensitivityE(const QChar *left, int leftSize,
                                                                          const char *right, int rightSize,
                                                                          Qt::CaseSensitivity cs)
{
    const int result =
        __real__ZN7QString14compare_helperEPK5QChariPKciN2Qt15CaseSensitivityE(left, leftSize, right, rightSize, cs);
    if (result != 0 && right && ComparisonLog::recording())
        noteTexts(QString::fromRawData(left, leftSize), QString::fromUtf8(right, rightSize));
    return result;
}

// Ordered lookups (QMap<QString, ...>, QVariantMap) compare the key with
// each entry on the way down; the last ones are its neighbours.
bool __wrap__ZltRK7QStringS1_(const QString &left, const QString &right)
{
    const bool less = __real__ZltRK7QStringS1_(left, right);
    // A false result may mean equal or greater, so every call goes on to noting.
    if (ComparisonLog::recording())
        noteTexts(left, right); // equal texts are not kept
    return less;
}

int __wrap__Z7qstrcmpRK10QByteArrayS1_(const QByteArray &left, const QByteArray &right)
{
    const int result = __real__Z7qstrcmpRK10QByteArrayS1_(left, right);
    if (result != 0 && ComparisonLog::recording())
        ComparisonLog::note(left.constData(), std::size_t(left.size()), right.constData(), std::size_t(right.size()));
    return result;
}

} // extern "C"
