// The dialog's side of a split request: the four controls, read once each, in the order
// the job has always read them, and nothing else of the dialog.
#include "ui/DialogRequest.h"
#include "res/MainDialogTemplate.h"
#include "res/resource.h"
#include "support/MemoryDialog.h"
#include "support/ScopedCodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;

namespace {

// The main dialog's controls in memory, logging every read.
class ReadLog : public MemoryDialog {
public:
    ReadLog() { AddControls(kMainDialogControls); }

    CString GetDlgItemText(int id) const override {
        reads.push_back("Text " + std::to_string(id));
        return MemoryDialog::GetDlgItemText(id);
    }
    int GetCheck(int id) const override {
        reads.push_back("Check " + std::to_string(id));
        return MemoryDialog::GetCheck(id);
    }

    mutable std::vector<std::string> reads;
};

TEST(DialogRequest, ReadsTheFourControlsInTheJobsOrder) {
    ReadLog dialog;
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "alpha\r\n\r\nbeta");
    dialog.SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    dialog.SetDlgItemText(IDC_FILE_PATH, " list.txt ");
    dialog.SetCheck(IDC_CHK_SAVE_SINGLE_FILE, BST_CHECKED);
    const SplitRequest request = ReadDialogRequest(dialog, "/data/Result/");
    EXPECT_EQ(dialog.reads, (std::vector<std::string>{
                                "Text " + std::to_string(IDC_EDIT_FILTER),
                                "Check " + std::to_string(IDC_RADIO_INCLUDE),
                                "Text " + std::to_string(IDC_FILE_PATH),
                                "Check " + std::to_string(IDC_CHK_SAVE_SINGLE_FILE),
                            }));
    ASSERT_EQ(request.arrInclude.GetSize(), 2);
    EXPECT_EQ(request.arrInclude[0].Str(), "alpha");
    EXPECT_EQ(request.arrInclude[1].Str(), "beta");
    EXPECT_EQ(request.arrExclude.GetSize(), 0);
    EXPECT_EQ(request.strInputPath.Str(), " list.txt "); // as typed
    EXPECT_FALSE(request.bStandardInput);
    EXPECT_TRUE(request.bSingleFile);
    EXPECT_EQ(request.strOutputFolder.Str(), "/data/Result/");
    EXPECT_EQ(request.eLineEnd, LineEnd::CrLf);
    EXPECT_EQ(request.eWriter, WriterKind::PerRecord);
}

struct CheckCase {
    int include;
    int single;
    bool itemsInclude;
    bool singleFile;
};

// Include counts when its state is not 0; the single-file box only when it is exactly 1.
// Exclude's own state never matters.
TEST(DialogRequest, CheckStatesAsTheJobTakesThem) {
    const CheckCase cases[] = {{BST_UNCHECKED, BST_UNCHECKED, false, false},
                               {BST_CHECKED, BST_CHECKED, true, true},
                               {BST_INDETERMINATE, BST_INDETERMINATE, true, false}};
    for (const CheckCase& c : cases) {
        ReadLog dialog;
        dialog.SetDlgItemText(IDC_EDIT_FILTER, "item");
        dialog.SetCheck(IDC_RADIO_INCLUDE, c.include);
        dialog.SetCheck(IDC_RADIO_EXCLUDE, BST_CHECKED);
        dialog.SetCheck(IDC_CHK_SAVE_SINGLE_FILE, c.single);
        const SplitRequest request = ReadDialogRequest(dialog, "out/");
        EXPECT_EQ(request.arrInclude.GetSize(), c.itemsInclude ? 1 : 0) << c.include;
        EXPECT_EQ(request.arrExclude.GetSize(), c.itemsInclude ? 0 : 1) << c.include;
        EXPECT_EQ(request.bSingleFile, c.singleFile) << c.single;
    }
}

// The request carries the process's code page to the job, and the filter items are cut by
// it: in GBK the CR after the lead byte 0x81 is its trail byte, not a line break.
TEST(DialogRequest, CarriesTheProcessCodePage) {
    for (const int codePage : {936, kSingleByteCodePage}) {
        test::ScopedCodePage process(codePage);
        ReadLog dialog;
        dialog.SetDlgItemText(IDC_EDIT_FILTER, "a\x81\r\nb");
        dialog.SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
        const SplitRequest request = ReadDialogRequest(dialog, "out/");
        EXPECT_EQ(request.codePage, CodePage(codePage));
        EXPECT_EQ(request.arrInclude.GetSize(), codePage == 936 ? 1 : 2) << codePage;
    }
}

// The process's character set goes with its code page: the dialog's job folds the letter
// case of names as the locale decodes them (KOI8-R letters where Latin-1 has signs).
TEST(DialogRequest, CarriesTheProcessCharacterSet) {
    for (const char* charset : {"KOI8-R", "GBK", "UTF-8"}) {
        test::ScopedCodePage process(CodePage::ForCharset(charset));
        ReadLog dialog;
        const SplitRequest request = ReadDialogRequest(dialog, "out/");
        EXPECT_EQ(request.codePage, CodePage::ForCharset(charset));
        EXPECT_EQ(request.codePage.Charset(), charset);
    }
}

} // namespace
