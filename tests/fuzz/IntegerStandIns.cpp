// Texts our code compares by an integer made from them, for ComparisonLog:
// numbers parsed from text, byte arrays by their sizes, and the hashes a
// QHash or QSet of texts compares before it compares texts. The integer
// comparisons themselves are inline; clang's comparison tracing for
// libFuzzer (-fsanitize=fuzzer-no-link) calls __sanitizer_cov_trace_cmp*,
// _const_cmp* and _switch with both operands, and those calls are linked to the stand-ins here as the text
// functions' calls are (kWrappedComparisons in CMakeLists.txt); each passes
// the call on as a tail call, so libFuzzer still sees the comparing code's
// address. This file is compiled without that tracing (CMakeLists.txt).
//
// Numbers: QString::toInt & co. and QByteArray::toInt & co. remember,
// while a recording is open, the last kParsed texts parsed on the thread in
// that recording with the value each gave (0 when it was no number). A
// comparison of that value with another within the thread's next
// kComparesAfterParse integer comparisons notes the text against the other
// operand written in the base it was parsed in. The window keeps a parsed 0
// or 1 from being paired with every loop counter of the code that runs
// later.
//
// Byte arrays of different sizes: QByteArray == QByteArray is inline and
// compares the bytes (memcmp) only when the sizes are equal. Byte arrays
// made from a C string (QByteArray(const char *, int)) or from a QString
// (toUtf8, toLatin1) while a recording is open are remembered as parsed
// texts are, the last kMade on the thread for kComparesAfterParse
// comparisons; a comparison of two sizes that are those of two of them
// notes the pair. Arrays made otherwise (QByteArrayLiteral, copies, our own
// appends) are not seen.
//
// Hashes: qHash(QString) and qHash(QByteArray) remember the texts they hash
// in a fixed table by hash value, recording or not: a table's names are
// hashed when it is filled, usually long before a recording. A comparison
// of two hash values both in the table notes their texts. A QHash or QSet
// compares the looked-up text's hash only with those of the entries in the
// same bucket, so a lookup is seen only when its bucket is not empty.
#include "tests/fuzz/ComparisonLog.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// A text as the log notes it: UTF-16 code units, or bytes.
struct Text
{
    bool utf16 = false;
    std::size_t size = 0; // in units
    std::array<char16_t, ComparisonLog::kMaxText> units{};
    std::array<char, ComparisonLog::kMaxText> bytes{};

    bool set(const QChar *data, std::size_t length)
    {
        if (length > ComparisonLog::kMaxText)
            return false;
        utf16 = true;
        size = length;
        std::memcpy(units.data(), data, 2 * length);
        return true;
    }
    bool set(const char *data, std::size_t length)
    {
        if (length > ComparisonLog::kMaxText)
            return false;
        utf16 = false;
        size = length;
        std::memcpy(bytes.data(), data, length);
        return true;
    }
};

// Bytes as UTF-16, for a pair of one of each (a QString and a QByteArray
// of the same text hash alike).
Text asUtf16(const Text &text)
{
    if (text.utf16)
        return text;
    const QString converted = QString::fromUtf8(text.bytes.data(), int(text.size));
    Text result;
    result.set(converted.constData(), std::size_t(converted.size()));
    return result;
}

void notePair(const Text &left, const Text &right)
{
    if (!left.utf16 && !right.utf16) {
        ComparisonLog::note(left.bytes.data(), left.size, right.bytes.data(), right.size);
        return;
    }
    const Text leftUnits = asUtf16(left), rightUnits = asUtf16(right);
    ComparisonLog::noteUtf16(leftUnits.units.data(), leftUnits.size, rightUnits.units.data(), rightUnits.size);
}

// --- numbers

constexpr int kParsed = 8;
constexpr int kComparesAfterParse = 64;

struct Parsed
{
    Text text;
    std::uint64_t value = 0; // sign-extended when parsed as signed
    bool isSigned = true;
    int base = 10;
    int comparesLeft = 0;
    unsigned recording = 0; // ComparisonLog::recordingNumber() when parsed
};

thread_local std::array<Parsed, kParsed> t_parsed;
thread_local int t_nextParsed = 0;
thread_local bool t_inHook = false;

template <typename Data>
void noteParsed(const Data *data, std::size_t size, std::uint64_t value, bool isSigned, int base)
{
    Parsed &parsed = t_parsed[std::size_t(t_nextParsed)];
    if (!parsed.text.set(data, size))
        return;
    t_nextParsed = (t_nextParsed + 1) % kParsed;
    parsed.value = value;
    parsed.isSigned = isSigned;
    parsed.base = base == 0 ? 10 : base;
    parsed.comparesLeft = kComparesAfterParse;
    parsed.recording = ComparisonLog::recordingNumber();
}

std::uint64_t truncated(std::uint64_t value, unsigned bits)
{
    return bits >= 64 ? value : value & ((std::uint64_t(1) << bits) - 1);
}

// `operand` (of `bits` bits) written as the parsed text would hold it.
Text written(std::uint64_t operand, unsigned bits, const Parsed &parsed)
{
    QString digits;
    if (parsed.isSigned) {
        const unsigned shift = 64 - bits;
        const auto value = qint64(operand << shift) >> shift;
        digits = QString::number(value, parsed.base);
    } else {
        digits = QString::number(qulonglong(operand), parsed.base);
    }
    Text text;
    if (parsed.text.utf16) {
        text.set(digits.constData(), std::size_t(digits.size()));
    } else {
        const QByteArray latin1 = digits.toLatin1();
        text.set(latin1.constData(), std::size_t(latin1.size()));
    }
    return text;
}

void compareParsed(std::uint64_t left, std::uint64_t right, unsigned bits)
{
    const unsigned recording = ComparisonLog::recordingNumber();
    for (Parsed &parsed : t_parsed) {
        if (parsed.comparesLeft <= 0 || parsed.recording != recording)
            continue;
        --parsed.comparesLeft;
        const std::uint64_t value = truncated(parsed.value, bits);
        if (value == right)
            notePair(parsed.text, written(left, bits, parsed));
        else if (value == left)
            notePair(parsed.text, written(right, bits, parsed));
    }
}

// --- byte arrays and their sizes

constexpr int kMade = 8;

struct Made
{
    Text text;
    int comparesLeft = 0;
    unsigned recording = 0;
};

thread_local std::array<Made, kMade> t_made;
thread_local int t_nextMade = 0;

void noteMade(const QByteArray &array)
{
    if (!ComparisonLog::recording() || t_inHook)
        return;
    Made &made = t_made[std::size_t(t_nextMade)];
    if (!made.text.set(array.constData(), std::size_t(array.size())))
        return;
    t_nextMade = (t_nextMade + 1) % kMade;
    made.comparesLeft = kComparesAfterParse;
    made.recording = ComparisonLog::recordingNumber();
}

void compareSizes(std::uint64_t left, std::uint64_t right)
{
    const unsigned recording = ComparisonLog::recordingNumber();
    const Made *ofLeft = nullptr;
    const Made *ofRight = nullptr;
    for (Made &made : t_made) {
        if (made.comparesLeft <= 0 || made.recording != recording)
            continue;
        --made.comparesLeft;
        if (made.text.size == left)
            ofLeft = &made;
        else if (made.text.size == right)
            ofRight = &made;
    }
    if (ofLeft && ofRight)
        notePair(ofLeft->text, ofRight->text);
}

// --- hashes

constexpr std::size_t kHashSlots = 1024;

struct Hashed
{
    std::atomic<bool> used{false};
    std::atomic<std::uint32_t> hash{0};
    Text text;
};

std::mutex g_hashedLock;
std::array<Hashed, kHashSlots> g_hashed; // texts under g_hashedLock

template <typename Data>
void rememberHashed(std::uint32_t hash, const Data *data, std::size_t size)
{
    if (size > ComparisonLog::kMaxText)
        return;
    Hashed &slot = g_hashed[hash % kHashSlots];
    std::lock_guard<std::mutex> lock(g_hashedLock);
    slot.text.set(data, size);
    slot.hash.store(hash, std::memory_order_relaxed);
    slot.used.store(true, std::memory_order_relaxed);
}

bool hashedText(std::uint32_t hash, Text &text)
{
    const Hashed &slot = g_hashed[hash % kHashSlots];
    if (!slot.used.load(std::memory_order_relaxed) || slot.hash.load(std::memory_order_relaxed) != hash)
        return false;
    std::lock_guard<std::mutex> lock(g_hashedLock);
    text = slot.text;
    return slot.hash.load(std::memory_order_relaxed) == hash;
}

void compareHashes(std::uint32_t left, std::uint32_t right)
{
    Text leftText, rightText;
    if (hashedText(left, leftText) && hashedText(right, rightText))
        notePair(leftText, rightText);
}

// Every traced integer comparison of our code while a recording is open.
void compared(std::uint64_t left, std::uint64_t right, unsigned bits)
{
    if (left == right || t_inHook)
        return;
    t_inHook = true;
    compareParsed(left, right, bits);
    if (left <= ComparisonLog::kMaxText && right <= ComparisonLog::kMaxText)
        compareSizes(left, right);
    if (bits == 32)
        compareHashes(std::uint32_t(left), std::uint32_t(right));
    t_inHook = false;
}

template <typename Number, typename Texts>
Number parsedBy(Number number, const Texts &text, int base)
{
    if (ComparisonLog::recording() && !t_inHook && !text.isEmpty())
        noteParsed(text.constData(), std::size_t(text.size()), std::uint64_t(number), Number(-1) < Number(0), base);
    return number;
}

} // namespace

extern "C" {

// The tracing's hooks (libFuzzer's).
void __real___sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t);
void __real___sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t);
void __real___sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t);
void __real___sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t);
void __real___sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t);
void __real___sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t);
void __real___sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t *);

void __wrap___sanitizer_cov_trace_cmp2(std::uint16_t left, std::uint16_t right)
{
    if (ComparisonLog::recording())
        compared(left, right, 16);
    [[clang::musttail]] return __real___sanitizer_cov_trace_cmp2(left, right);
}

void __wrap___sanitizer_cov_trace_cmp4(std::uint32_t left, std::uint32_t right)
{
    if (ComparisonLog::recording())
        compared(left, right, 32);
    [[clang::musttail]] return __real___sanitizer_cov_trace_cmp4(left, right);
}

void __wrap___sanitizer_cov_trace_cmp8(std::uint64_t left, std::uint64_t right)
{
    if (ComparisonLog::recording())
        compared(left, right, 64);
    [[clang::musttail]] return __real___sanitizer_cov_trace_cmp8(left, right);
}

void __wrap___sanitizer_cov_trace_const_cmp2(std::uint16_t constant, std::uint16_t value)
{
    if (ComparisonLog::recording())
        compared(constant, value, 16);
    [[clang::musttail]] return __real___sanitizer_cov_trace_const_cmp2(constant, value);
}

void __wrap___sanitizer_cov_trace_const_cmp4(std::uint32_t constant, std::uint32_t value)
{
    if (ComparisonLog::recording())
        compared(constant, value, 32);
    [[clang::musttail]] return __real___sanitizer_cov_trace_const_cmp4(constant, value);
}

void __wrap___sanitizer_cov_trace_const_cmp8(std::uint64_t constant, std::uint64_t value)
{
    if (ComparisonLog::recording())
        compared(constant, value, 64);
    [[clang::musttail]] return __real___sanitizer_cov_trace_const_cmp8(constant, value);
}

// cases[0]: how many case values follow cases[1] (their size in bits).
void __wrap___sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t *cases)
{
    if (ComparisonLog::recording()) {
        for (std::uint64_t i = 0; i < cases[0] && i < 64; ++i)
            compared(cases[2 + i], value, unsigned(cases[1]));
    }
    [[clang::musttail]] return __real___sanitizer_cov_trace_switch(value, cases);
}

// Numbers from text.
int __real__ZNK7QString5toIntEPbi(const QString *, bool *, int);
uint __real__ZNK7QString6toUIntEPbi(const QString *, bool *, int);
long __real__ZNK7QString6toLongEPbi(const QString *, bool *, int);
ulong __real__ZNK7QString7toULongEPbi(const QString *, bool *, int);
qlonglong __real__ZNK7QString10toLongLongEPbi(const QString *, bool *, int);
qulonglong __real__ZNK7QString11toULongLongEPbi(const QString *, bool *, int);
short __real__ZNK7QString7toShortEPbi(const QString *, bool *, int);
ushort __real__ZNK7QString8toUShortEPbi(const QString *, bool *, int);
int __real__ZNK10QByteArray5toIntEPbi(const QByteArray *, bool *, int);
uint __real__ZNK10QByteArray6toUIntEPbi(const QByteArray *, bool *, int);
long __real__ZNK10QByteArray6toLongEPbi(const QByteArray *, bool *, int);
ulong __real__ZNK10QByteArray7toULongEPbi(const QByteArray *, bool *, int);
qlonglong __real__ZNK10QByteArray10toLongLongEPbi(const QByteArray *, bool *, int);
qulonglong __real__ZNK10QByteArray11toULongLongEPbi(const QByteArray *, bool *, int);
short __real__ZNK10QByteArray7toShortEPbi(const QByteArray *, bool *, int);
ushort __real__ZNK10QByteArray8toUShortEPbi(const QByteArray *, bool *, int);

int __wrap__ZNK7QString5toIntEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString5toIntEPbi(self, ok, base), *self, base);
}

uint __wrap__ZNK7QString6toUIntEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString6toUIntEPbi(self, ok, base), *self, base);
}

long __wrap__ZNK7QString6toLongEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString6toLongEPbi(self, ok, base), *self, base);
}

ulong __wrap__ZNK7QString7toULongEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString7toULongEPbi(self, ok, base), *self, base);
}

qlonglong __wrap__ZNK7QString10toLongLongEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString10toLongLongEPbi(self, ok, base), *self, base);
}

qulonglong __wrap__ZNK7QString11toULongLongEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString11toULongLongEPbi(self, ok, base), *self, base);
}

short __wrap__ZNK7QString7toShortEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString7toShortEPbi(self, ok, base), *self, base);
}

ushort __wrap__ZNK7QString8toUShortEPbi(const QString *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK7QString8toUShortEPbi(self, ok, base), *self, base);
}

int __wrap__ZNK10QByteArray5toIntEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray5toIntEPbi(self, ok, base), *self, base);
}

uint __wrap__ZNK10QByteArray6toUIntEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray6toUIntEPbi(self, ok, base), *self, base);
}

long __wrap__ZNK10QByteArray6toLongEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray6toLongEPbi(self, ok, base), *self, base);
}

ulong __wrap__ZNK10QByteArray7toULongEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray7toULongEPbi(self, ok, base), *self, base);
}

qlonglong __wrap__ZNK10QByteArray10toLongLongEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray10toLongLongEPbi(self, ok, base), *self, base);
}

qulonglong __wrap__ZNK10QByteArray11toULongLongEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray11toULongLongEPbi(self, ok, base), *self, base);
}

short __wrap__ZNK10QByteArray7toShortEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray7toShortEPbi(self, ok, base), *self, base);
}

ushort __wrap__ZNK10QByteArray8toUShortEPbi(const QByteArray *self, bool *ok, int base)
{
    return parsedBy(__real__ZNK10QByteArray8toUShortEPbi(self, ok, base), *self, base);
}

// Byte arrays made from a C string or a QString. The constructor is
// called as our code's C1 ("complete object") constructor. The helpers are
// C++ functions returning a QByteArray; only their names are C's, so the
// warning about a C function returning a class does not apply.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
void __real__ZN10QByteArrayC1EPKci(QByteArray *, const char *, int);
QByteArray __real__ZN7QString13toUtf8_helperERKS_(const QString &);
QByteArray __real__ZN7QString15toLatin1_helperERKS_(const QString &);

void __wrap__ZN10QByteArrayC1EPKci(QByteArray *self, const char *data, int size)
{
    __real__ZN10QByteArrayC1EPKci(self, data, size);
    noteMade(*self);
}

QByteArray __wrap__ZN7QString13toUtf8_helperERKS_(const QString &text)
{
    QByteArray array = __real__ZN7QString13toUtf8_helperERKS_(text);
    noteMade(array);
    return array;
}

QByteArray __wrap__ZN7QString15toLatin1_helperERKS_(const QString &text)
{
    QByteArray array = __real__ZN7QString15toLatin1_helperERKS_(text);
    noteMade(array);
    return array;
}

#pragma clang diagnostic pop

// Hashes of texts.
uint __real__Z5qHashRK7QStringj(const QString &, uint);
uint __real__Z5qHashRK10QByteArrayj(const QByteArray &, uint);

uint __wrap__Z5qHashRK7QStringj(const QString &text, uint seed)
{
    const uint hash = __real__Z5qHashRK7QStringj(text, seed);
    rememberHashed(hash, text.constData(), std::size_t(text.size()));
    return hash;
}

uint __wrap__Z5qHashRK10QByteArrayj(const QByteArray &text, uint seed)
{
    const uint hash = __real__Z5qHashRK10QByteArrayj(text, seed);
    rememberHashed(hash, text.constData(), std::size_t(text.size()));
    return hash;
}

} // extern "C"
