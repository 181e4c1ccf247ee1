/*
 * Checks which executable paths `eligible` accepts for a given home folder, and how the bundle
 * path and the name for a kept old bundle are derived from a path. The cases are literal paths,
 * and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "kv/updates/eligibility.h"

using kv::updates::eligible;

// Doubled slashes and "." are tolerated, but ".." is refused even where it leads back to
// /Applications, as in the Tools/.. row. Letter case counts, and a relative path is refused.
TEST(Eligibility, BundleMustLieDirectlyInAnApplicationsFolder)
{
    struct Case {
        const char* executable;
        bool eligible;
    } cases[] = {
        {"/Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"/Applications/Other Name.app/Contents/MacOS/whatever", true},
        {"/Applications//Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"//Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"/Applications/./Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"/home/ana/Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"/home/ana//Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", true},
        {"/Applications/Tools/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/home/ana/Applications/Tools/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/Volumes/Kestrelvane/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/home/ana/Downloads/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/home/bob/Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/Applications/Kestrelvane/Contents/MacOS/Kestrelvane", false},
        {"/Applications/Kestrelvane.app/MacOS/Kestrelvane", false},
        {"/Applications/Tools/../Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/ApplicationsX/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
        {"/Kestrelvane.app/Contents/MacOS/Kestrelvane", false},
    };
    // The whole table must hold for each spelling of the home folder: "/home//ana" still matches
    // "/home/ana/Applications", while /home/bob stays foreign.
    for (const char* home : {"/home/ana", "/home/ana/", "/home//ana"})
        for (const auto& c : cases)
            EXPECT_EQ(eligible(c.executable, home), c.eligible) << c.executable << " with home " << home;
}

TEST(Eligibility, AnyFolderNamesInsideTheBundle)
{
    // Depth counts, not names: X/Y passes, while Kestrelvane.app/MacOS/Kestrelvane, one folder
    // short, is refused in the table above.
    EXPECT_TRUE(eligible("/Applications/Kestrelvane.app/X/Y/exe", "/home/ana"));
    EXPECT_EQ(kv::updates::bundle_of("/Applications/Kestrelvane.app/Contents/MacOS/Kestrelvane"),
              std::filesystem::path("/Applications/Kestrelvane.app"));
}

TEST(Eligibility, PreviousVersionName)
{
    // The suffix goes before ".app", so the renamed folder still ends like a bundle.
    EXPECT_EQ(kv::updates::previous_version_name("/Applications/Kestrelvane.app"),
              std::filesystem::path("/Applications/Kestrelvane (previous version).app"));
}
