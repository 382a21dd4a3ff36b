// Plug-in calls in a child process: a plug-in that stops, crashes or hangs
// ends only its child; the caller gets the text, keeps pumping messages
// meanwhile, and finds the user's files and the earlier work files as they
// were, with no temporary file left.
#include "host_fixture.hpp"
#include "quarry/frame/worklist.hpp"
#include "quarry/platform.h"

#include <gtest/gtest.h>


using namespace quarry;
using quarry::test::HostFixture;
using quarry::test::ScopedEnv;
using Status = quarry::OperationResult::Status;
using quarry::samples::Bytes;

namespace {

ChildCallSettings child_settings()
{
    ChildCallSettings s;
    s.helper = std::string(QUARRY_TEST_BIN_DIR) + "/quarry-plugin-call" QZ_PROGRAM_SUFFIX;
    s.tableIdleSeconds = 2;
    s.smallIdleSeconds = 2;
    return s;
}

int g_pumps = 0;
int count_pump(void *)
{
    ++g_pumps;
    return 1;
}

std::vector<std::string> g_boxes;
void keep_box(void *, const char *text, int) { g_boxes.push_back(text); }

// A fixture whose big file and earlier work files are in place, and whose
// plug-in is called in a child process.
struct ChildFixture : HostFixture {
    ChildFixture() : HostFixture("fake.qzv", "A.BIN")
    {
        plugins.callInChildProcess(child_settings());
        samples::write_file(file("A.BIN"), samples::pattern_bytes(4096, 5));
        test::write_text(file("A.BIN.fake-LBA"), format_list_line(0x800, 16, 0x44, "M"));
        samples::write_file(file("A.BIN.fake-vrn"), test::record_bytes({0x800}));
        test::write_text(file("A.BIN-LBA.TXT"), "earlier list\r\n");
        g_pumps = 0;
        g_boxes.clear();
        qz_set_pump_handler(count_pump, nullptr);
        qz_set_message_box_handler(keep_box, nullptr);
    }
    ~ChildFixture()
    {
        qz_set_pump_handler(nullptr, nullptr);
        qz_set_message_box_handler(nullptr, nullptr);
    }
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> found;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".quarry-tmp")
                found.push_back(e.path().filename().string());
        return found;
    }
};

} // namespace

TEST(ChildCall, TroubleInsideThePluginEndsTheOperationNotTheCaller)
{
    struct Case {
        const char *trouble;
        std::string start, end; // of the message
    } cases[] = {
        {"stop", "Code 109 - damaged table in ", "/A.BIN: the fake plug-in stops here"},
        {"crash", "the plug-in fake.qzv ended with " + test::abort_description() + " in EXTRACTLBA;",
         " the work files it was writing were removed."},
        {"hang", "the plug-in fake.qzv ended with signal 9 (Killed) after it had not answered for 2 seconds in "
                 "EXTRACTLBA;",
         " the work files it was writing were removed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trouble);
        ChildFixture f;
        ScopedEnv trouble("QUARRY_FAKE_TROUBLE", c.trouble);
        const Bytes big = f.read("A.BIN");
        OperationResult r = extract_lba(f.context);
        EXPECT_EQ(r.status, Status::Stopped);
        EXPECT_EQ(r.message.rfind(c.start, 0), 0u) << r.message;
        EXPECT_TRUE(r.message.size() >= c.end.size() &&
                    r.message.compare(r.message.size() - c.end.size(), c.end.size(), c.end) == 0)
            << r.message;
        // Shown once, by the operation; the controls are back.
        ASSERT_EQ(f.observer.messages.size(), 1u);
        EXPECT_EQ(f.observer.messages[0], r.message);
        EXPECT_TRUE(f.observer.controls);
        EXPECT_EQ(f.observer.percents.back(), "0%");
        // The plug-in stays picked: the run may be repeated.
        EXPECT_EQ(f.state.plugin, "fake.qzv");
        EXPECT_EQ(f.read("A.BIN"), big);
        EXPECT_EQ(test::read_text(f.file("A.BIN-LBA.TXT")), "earlier list\r\n");
        EXPECT_EQ(f.temporaryFiles(), std::vector<std::string>{});
        EXPECT_TRUE(g_boxes.empty());
    }
}

TEST(ChildCall, TheCallerKeepsPumpingWhileTheChildRuns)
{
    ChildFixture f;
    ScopedEnv trouble("QUARRY_FAKE_TROUBLE", "hang");
    extract_lba(f.context);
    // Two seconds of waiting, a pump step every few milliseconds.
    EXPECT_GT(g_pumps, 50);
}

TEST(ChildCall, AWholeExtractLbaAndTheSmallEntriesGoThroughTheChild)
{
    ChildFixture f;
    ScopedEnv padding("QUARRY_FAKE_PADDING", "16");
    ScopedEnv box("QUARRY_FAKE_TROUBLE", "box");
    OperationResult r = extract_lba(f.context);
    ASSERT_EQ(r.status, Status::Done) << r.message;
    EXPECT_EQ(f.state.paddingUnit, 16);
    EXPECT_EQ(f.state.fieldCount, 3);
    EXPECT_EQ(test::read_text(f.file("A.BIN-LBA.TXT")), format_list_line(0x800, 16, 0x44, "M"));
    // A message box the plug-in shows without stopping reaches the caller's.
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The fake plug-in has something to say."});

    HostState state;
    ScopedEnv openMode("QUARRY_FAKE_OPENMODE", "3");
    OperationResult picked = f.plugins.pick("fake.qzv", state);
    ASSERT_TRUE(picked.ok()) << picked.message;
    EXPECT_EQ(state.openMode, 3);
    EXPECT_EQ(state.description, "Fake format for tests");
    std::string filter;
    ASSERT_TRUE(f.plugins.callText("fake.qzv", "OnOpen1", "", filter).ok());
    EXPECT_EQ(filter, "Fake(*.FAK)\x01*.FAK\x01" "All files (*.*)\x01*.*\x01");
}

TEST(ChildCall, BindingFailuresReadAsInProcess)
{
    ChildFixture f;
    int32_t value = 0;
    OperationResult missingFile = f.plugins.callNumber("none.qzv", "Onpadding", 0, value);
    EXPECT_EQ(missingFile.status, Status::Failed);
    // The first line as ever, then the loader's own words, naming the file.
    EXPECT_EQ(missingFile.message.rfind("LoadLibrary failed. \n", 0), 0u) << missingFile.message;
    EXPECT_NE(missingFile.message.find("none.qzv"), std::string::npos) << missingFile.message;
    OperationResult missingEntry = f.plugins.callNumber("fake.qzv", "OnOpen3", 0, value);
    EXPECT_EQ(missingEntry.status, Status::Failed);
    EXPECT_EQ(missingEntry.message.rfind("GetProcAddress failed. \n", 0), 0u) << missingEntry.message;
    EXPECT_NE(missingEntry.message.find("fake.qzv"), std::string::npos) << missingEntry.message;
#if !defined(_WIN32)
    EXPECT_EQ(missingFile.message.find("Error code"), std::string::npos) << "a Windows code on another system";
#endif
    // The reason crosses the process boundary with the text: a plug-in without
    // the optional Onkeepplaces is told from one that cannot be loaded.
    EXPECT_EQ(missingFile.reason, OperationResult::Reason::LibraryNotLoaded);
    EXPECT_EQ(missingEntry.reason, OperationResult::Reason::EntryPointMissing);
    bool keeps = true;
    EXPECT_TRUE(f.plugins.keepsPlaces("fake.qzv", keeps).ok());
    EXPECT_FALSE(keeps);
    EXPECT_EQ(f.plugins.keepsPlaces("none.qzv", keeps).reason, OperationResult::Reason::LibraryNotLoaded);

    // A binding failure inside an operation forgets the plug-in.
    f.state.plugin = "none.qzv";
    EXPECT_EQ(extract_lba(f.context).status, Status::Failed);
    EXPECT_EQ(f.state.plugin, "");
}

TEST(ChildCall, AHelperThatCannotStartIsAFailure)
{
    ChildFixture f;
    ChildCallSettings s = child_settings();
    s.helper = f.dir.folder() + "no-such-helper";
    f.plugins.callInChildProcess(s);
    int32_t value = 0;
    OperationResult r = f.plugins.callNumber("fake.qzv", "Onpadding", 0, value);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_NE(r.message.find("Cannot start"), std::string::npos) << r.message;
}
