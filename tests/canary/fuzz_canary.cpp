// A fuzz target with a fault of our own on purpose, behind a comparison
// that libFuzzer cannot see (QString's, inside QtCore) with a value its
// only seed ("address=ab/c") does not hold. Random changes would need to
// hit three bytes at once; the fuzz targets' own mutation (FuzzMutator.cpp)
// puts the compared value in at once. The fuzzing stage fails unless this
// crashes in canaryComparedValueReached (scripts/run-sanitizers.sh).
#include <QLatin1String>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((noinline)) void canaryComparedValueReached()
{
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString name = text.section(QLatin1Char('='), 0, 0);
    const QString value = text.section(QLatin1Char('='), 1);
    if (name == QLatin1String("address") && value == QLatin1String("zq/9"))
        canaryComparedValueReached();
    return 0;
}
