// Unpacking a 20 MB update package (digest, LZMA decoding, reading the
// block, writing its files) beside the system's own tools doing the two
// heavy parts on the same bytes: `sha1sum` over the digested part and
// `xz --format=raw --lzma1=...` decoding the stream into a file.
//
// Budget: Tavro's throughput at least 0.8 times theirs (their time summed
// over both programs, process starts included). Prints the medians of
// several runs; exits 1 over budget.
//
// Then, once each, packages of 65,536 one-byte entries in the update
// folder itself and all 64 folders deep in the same folders: the times
// their unpacking takes (no budget; each folder is made and opened once, so
// the two take about as long).
//
//   build/bin/bench_update [runs]
#include "client/update/PackageDigest.h"
#include "client/update/RawLzma.h"
#include "client/update/UpdatePackage.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// What an update carries: program files that hardly compress and resource
// files that do, about 42 MB decoded, about 20 MB packed.
UpdatePackageWriter content()
{
    QRandomGenerator random(4711);
    UpdatePackageWriter writer;
    for (int i = 0; i < 5; ++i) {
        QByteArray binary(int(2 * kMiB), '\0');
        random.fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
        writer.addEntry(QStringLiteral("Tavro/lib/part%1.so").arg(i), binary);
    }
    static const char *const words[] = {"device", "key", "value", "index", "length", "macro", "light", "profile",
                                        "<key name=\"", "\" />\n", "dpi", "report", "colour", "=\"", "stage"};
    for (int i = 0; i < 5; ++i) {
        QByteArray text;
        text.reserve(int(6 * kMiB));
        while (text.size() < 6 * kMiB) {
            text += words[random.bounded(int(std::size(words)))];
            text += QByteArray::number(random.bounded(100000));
            text += ' ';
        }
        writer.addEntry(QStringLiteral("Tavro/resources/doc%1.xml").arg(i), text);
    }
    return writer;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

// Processor time (user and system) of this process and of its finished children.
double cpuMs()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage = {};
        getrusage(who, &usage);
        total += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

struct Timing
{
    double wall = 0; // ms
    double cpu = 0;  // ms
};

Timing timeMs(const std::function<bool()> &run)
{
    QElapsedTimer timer;
    const double cpuBefore = cpuMs();
    timer.start();
    if (!run()) {
        std::fprintf(stderr, "bench_update: a run failed\n");
        std::exit(2);
    }
    return {timer.nsecsElapsed() / 1e6, cpuMs() - cpuBefore};
}

bool runTool(const QString &program, const QStringList &arguments, const QString &output)
{
    QProcess process;
    process.setStandardOutputFile(output);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// 65,536 entries of a byte each, `depth` folders deep, all in the same
// folders: the time their unpacking takes.
double manyEntries(const QTemporaryDir &dir, int depth)
{
    UpdatePackageWriter writer;
    const QString folders = QStringLiteral("d/").repeated(depth);
    for (int i = 0; i < UpdatePackage::kMaxEntries; ++i)
        writer.addEntry(folders + QString::number(i), "x");
    const QString name = QStringLiteral("many%1").arg(depth);
    const QString packagePath = dir.filePath(name + ".pkg");
    const QString updateFolder = dir.filePath(name);
    if (!writeFile(packagePath, writer.package()) || !QDir().mkpath(updateFolder))
        std::exit(2);
    UpdatePackage unpacker(updateFolder);
    unpacker.setFileName(packagePath);
    return timeMs([&] { return unpacker.unpack() == UpdatePackage::Result::Unpacked; }).wall;
}

// The folders of such entries cost nothing beside their files: deep
// entries take about as long as entries in the update folder itself.
void deepEntries(const QTemporaryDir &dir)
{
    const double flat = manyEntries(dir, 0);
    const double deep = manyEntries(dir, UpdatePackage::kMaxPathDepth);
    std::printf("%d one-byte entries: in the update folder %.1f ms, all in the same 64 folders %.1f ms\n",
                UpdatePackage::kMaxEntries, flat, deep);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString sha1sum = QStandardPaths::findExecutable("sha1sum");
    const QString xz = QStandardPaths::findExecutable("xz");
    if (sha1sum.isEmpty() || xz.isEmpty()) {
        std::fprintf(stderr, "bench_update: needs sha1sum and xz (coreutils, xz-utils)\n");
        return 2;
    }

    QTemporaryDir dir;
    std::printf("writing the package (liblzma preset 6, takes a while)...\n");
    std::fflush(stdout);
    const UpdatePackageWriter writer = content();
    const QByteArray package = writer.package();
    if (package.isEmpty()) {
        std::fprintf(stderr, "bench_update: %s\n", qPrintable(writer.errorText()));
        return 2;
    }
    const qint64 decoded = writer.block().size();
    const QString packagePath = dir.filePath("update.pkg");
    const QString digested = dir.filePath("digested.bin");
    const QString stream = dir.filePath("stream.lzma");
    const QString updateFolder = dir.filePath("update");
    if (!writeFile(packagePath, package) || !writeFile(digested, package.mid(UpdatePackage::kDigestedOffset))
        || !writeFile(stream, package.mid(UpdatePackage::kStreamOffset)) || !QDir().mkpath(updateFolder))
        return 2;

    // The properties as xz takes them.
    const auto props = reinterpret_cast<const std::uint8_t *>(package.constData()) + UpdatePackage::kDigestedOffset;
    const int lc = props[0] % 9, lp = props[0] / 9 % 5, pb = props[0] / 45;
    const quint32 dict = props[1] | props[2] << 8 | props[3] << 16 | quint32(props[4]) << 24;
    const QStringList xzArguments{"--format=raw", QStringLiteral("--lzma1=lc=%1,lp=%2,pb=%3,dict=%4").arg(lc).arg(lp).arg(pb).arg(dict),
                                  "--decompress", "--stdout", stream};

    std::vector<double> tavro, tools, sha1Tool, xzTool, digestOnly, decodeOnly, tavroCpu, toolsCpu, ratios;
    QByteArray block(int(decoded), '\0');
    for (int i = 0; i < runs + 1; ++i) { // the first round warms the caches and is not counted
        UpdatePackage unpacker(updateFolder);
        unpacker.setFileName(packagePath);
        Timing ours, sha, dec;
        // Each run times both sides back to back, in turn first, so that a
        // change of the machine's load strikes both alike.
        const auto tavroSide = [&] { ours = timeMs([&] { return unpacker.unpack() == UpdatePackage::Result::Unpacked; }); };
        const auto toolSide = [&] {
            sha = timeMs([&] { return runTool(sha1sum, {digested}, dir.filePath("sha1.txt")); });
            dec = timeMs([&] { return runTool(xz, xzArguments, dir.filePath("decoded.bin")); });
        };
        if (i % 2) {
            tavroSide();
            toolSide();
        } else {
            toolSide();
            tavroSide();
        }
        const Timing digest = timeMs([&] {
            std::uint8_t out[20];
            PackageDigest::sha1Digest(props, size_t(package.size() - UpdatePackage::kDigestedOffset), out);
            return true;
        });
        const Timing decode = timeMs([&] {
            std::uint8_t p[5];
            std::copy(props, props + 5, p);
            return RawLzma::decode(p, props + 9, size_t(package.size() - UpdatePackage::kStreamOffset),
                                   reinterpret_cast<std::uint8_t *>(block.data()), size_t(block.size()));
        });
        if (i == 0)
            continue;
        tavro.push_back(ours.wall);
        tools.push_back(sha.wall + dec.wall);
        ratios.push_back((sha.wall + dec.wall) / ours.wall);
        tavroCpu.push_back(ours.cpu);
        toolsCpu.push_back(sha.cpu + dec.cpu);
        sha1Tool.push_back(sha.wall);
        xzTool.push_back(dec.wall);
        digestOnly.push_back(digest.wall);
        decodeOnly.push_back(decode.wall);
    }

    QFile decodedByXz(dir.filePath("decoded.bin"));
    if (!decodedByXz.open(QIODevice::ReadOnly) || decodedByXz.readAll() != writer.block()) {
        std::fprintf(stderr, "bench_update: xz decoded something else\n");
        return 2;
    }

    const double mb = package.size() / 1e6;
    const double ratio = median(ratios); // Tavro's throughput / theirs, run by run
    std::printf("package: %.1f MB (%.1f MB decoded, %d files), %d runs, medians:\n", mb, decoded / 1e6,
                int(writer.entries().size()), runs);
    std::printf("tavro unpack (SHA-1 + LZMA + block + files): %8.1f ms  %6.1f MB/s\n", median(tavro), mb / median(tavro) * 1e3);
    std::printf("  of which digest %.1f ms, decode %.1f ms\n", median(digestOnly), median(decodeOnly));
    std::printf("sha1sum + xz --format=raw:                   %8.1f ms  %6.1f MB/s  (sha1sum %.1f ms, xz %.1f ms)\n",
                median(tools), mb / median(tools) * 1e3, median(sha1Tool), median(xzTool));
    std::printf("fastest runs: tavro %.1f ms, tools %.1f ms (decode %.1f ms, xz %.1f ms)\n", fastest(tavro),
                fastest(tools), fastest(decodeOnly), fastest(xzTool));
    std::printf("processor time (median): tavro %.1f ms, tools %.1f ms: ratio %.2f\n", median(tavroCpu),
                median(toolsCpu), median(toolsCpu) / median(tavroCpu));
    std::printf("throughput ratio tavro/tools (median of the runs' ratios): %.2f (budget >= 0.80)\n", ratio);
    deepEntries(dir);
    return ratio >= 0.8 ? 0 : 1;
}
