/*
 * Times ProfileStore writing and reading back a library of as many profiles as it allows. Each
 * benchmark builds its own library and temporary folder before its timed loop, so only save() or
 * load() is measured.
 */
#include "model/profile_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// 200 profiles of about 48 KB each: the library just under its 10,000,000-byte limit.
QList<InterviewProfile> fullLibrary()
{
    // 87 ASCII characters with the line feed. The 220 + 90 + 180 repeats below make 490 × 87 =
    // 42,630 bytes a profile before highlights, so one more character here adds 490 bytes to each.
    const QString line
        = u"Led the migration of the billing platform to event sourcing, cutting incidents by 40%.\n"_s;
    QList<ProfileHighlight> items;
    // One list serves every profile, so highlight ids differ within a profile but repeat across
    // them. Trimming drops the line feed; the quote still occurs in the CV.
    for (int i = 0; i < ProfileHighlights::maximumItems; ++i)
        items.append(ProfileHighlight{.id = QUuid::createUuid(),
            .source = FactSource::cv,
            .category = u"Experience"_s,
            .quote = line.trimmed()});
    QList<InterviewProfile> library;
    for (qsizetype i = 0; i < ProfileStore::maximumProfiles; ++i) {
        library.append(InterviewProfile{
            .id = QUuid::createUuid(),
            .company = u"Company %1"_s.arg(i),
            .roleName = u"Staff engineer"_s,
            .preparation = Preparation{.cv = line.repeated(220),
                .role = line.repeated(90),
                .stories = line.repeated(180),
                .review = std::nullopt,
                .highlights = ProfileHighlights{.inputID = QString(64, u'a'),
                    .items = items,
                    .generatedBy = u"Groq"_s,
                    .created = QDateTime::currentDateTimeUtc()}},
            .updated = QDateTime::currentDateTimeUtc(),
        });
    }
    return library;
}

void saveFullLibrary(benchmark::State& state)
{
    QTemporaryDir folder;
    const ProfileStore store(folder.path());
    const QList<InterviewProfile> library = fullLibrary();
    for (auto _ : state)
        store.save(library);
}

void loadFullLibrary(benchmark::State& state)
{
    QTemporaryDir folder;
    const ProfileStore store(folder.path());
    // Saved once, outside the loop, to give load() something to read.
    store.save(fullLibrary());
    for (auto _ : state) {
        const QList<InterviewProfile> library = store.load();
        benchmark::DoNotOptimize(library.data());
    }
}

} // namespace

BENCHMARK(saveFullLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFullLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
