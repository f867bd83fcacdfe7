#include "Journal.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

const std::vector<JournalEntry> kEntries = {
    {L"C:\\Zendral\\zendral.exe", L"C:\\Zendral\\zendral.exe.part", L"C:\\Zendral\\zendral.exe.old", true},
    {L"C:\\\u0417\u0435\u043D\\data\\\u8868.bin", L"C:\\x\\\u8868.part", L"C:\\x\\\u8868.old", false},
    {L"C:\\Zendral\\\U0001F600.txt", L"C:\\s", L"C:\\b", true},
};

TEST(Journal, WholeJournalReadsBackAsWritten) {
    EXPECT_EQ(DecodeJournal(EncodeJournal(kEntries)), kEntries);
    EXPECT_EQ(DecodeJournal(EncodeJournal({})), std::vector<JournalEntry>{});
}

TEST(Journal, TornOrDamagedJournalIsRefused) {
    const std::string whole = EncodeJournal(kEntries);
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(DecodeJournal(std::string_view(whole).substr(0, length))) << "cut at " << length;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::string damaged = whole;
        damaged[at] ^= 0x01;
        EXPECT_FALSE(DecodeJournal(damaged)) << "damaged at " << at;
    }
    EXPECT_FALSE(DecodeJournal(whole + "x"));
    EXPECT_FALSE(DecodeJournal(std::string(4096, '\0')));
}

}  // namespace
}  // namespace zendral
