#include "jobs/headless.h"
#include "model/book_state.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Each test starts from the book state a fresh process has, whatever the
// test before it left behind.
class FreshBookState final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        CurParm = MobiParm();
        BookLines.clear();
        TocList.clear();
        SetADList(nullptr);
    }
};

} // namespace

int main(int argc, char **argv)
{
    PrepareHeadlessGui();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBookState);
    return RUN_ALL_TESTS();
}
