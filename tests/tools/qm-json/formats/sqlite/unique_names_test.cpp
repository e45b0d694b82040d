// Table and column names that SQLite takes as distinct, found without a
// search that grows with the names already given.
#include "qm-json/formats/sqlite/unique_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm::json::formats::sqlite {
namespace {

TEST(UniqueNames, TakenNamesGetTheFirstFreeSuffixWhateverTheirCase) {
    UniqueNames names;
    names.reserve("meta");
    EXPECT_EQ(names.take("META"), "META_2");
    EXPECT_EQ(names.take("x_y"), "x_y");
    EXPECT_EQ(names.take("X_Y"), "X_Y_2");
    EXPECT_EQ(names.take("x_y_3"), "x_y_3");
    // X_Y_2 holds _2, since case is ignored, and x_y_3 was taken outright, so the first free
    // suffix is _4.
    EXPECT_EQ(names.take("x_y"), "x_y_4");
    // X_Y_2 already holds this name, so the whole of it becomes the stem and gets a _2 of its own.
    EXPECT_EQ(names.take("x_y_2"), "x_y_2_2");
    EXPECT_TRUE(names.taken("X_y_4"));
    EXPECT_FALSE(names.taken("x_y_5"));
}

TEST(UniqueNames, ManyNamesOfOneStemEachTakeTheNextSuffix) {
    UniqueNames names;
    std::set<std::string> given;
    for (int i = 0; i < 20000; ++i) given.insert(names.take("a"));
    EXPECT_EQ(given.size(), 20000u);
    // The first take gives plain a and the second a_2, so the 20,000th ends in _20000.
    EXPECT_TRUE(given.count("a_20000"));
}

TEST(TableStem, KeepsLettersDigitsAndUnderscoreAndStaysOffSqlitesNames) {
    // Each byte not kept becomes one _, so two bytes give two. Only sqlite_ with its underscore,
    // in any case, brings the event_ prefix; sqlitex stays.
    const std::pair<const char*, const char*> cases[] = {
        {"audio_flush", "audio_flush"},
        {"x-y.z", "x_y_z"},
        {"", "event"},
        {"\xff\xfe", "__"},
        {"sqlite_master", "event_sqlite_master"},
        {"SQLite_x", "event_SQLite_x"},
        {"sqlitex", "sqlitex"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(table_stem(in), out);
    }
}

}  // namespace
}  // namespace qm::json::formats::sqlite
