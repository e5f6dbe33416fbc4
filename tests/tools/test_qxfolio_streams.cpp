// What qxfolio and lbpfeat print and where: results alone on standard
// output, messages naming the file and the system's reason on standard
// error, warnings for damaged files from every verb; and runs that go on
// when the system refuses threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

class QxfolioStreams : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("qxstreams_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args, const std::string& env = "",
                    const std::string& program = QX_QXFOLIO) const {
        return qxRunProgram(program, args, dir, dir, env);
    }
    void copyFixture(const std::string& name, const std::string& as) const {
        fs::copy_file(kFixtures + "/" + name, dir / as);
    }

    fs::path dir;
};
}  // namespace

// A system that refuses some or all of the threads asked for (a process
// limit) must not abort the run: the histograms come out as with -j 1.
TEST_F(QxfolioStreams, LbpGoesOnWhenTheSystemRefusesThreads) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) copyFixture("noise_64.jpg", name);
    ASSERT_EQ(run({"lbp", "-j", "1", "--size", "16", "--matrix", "serial.csv", "."}).status, 0);
    const std::string serial = qxSlurp(dir / "serial.csv");
    for (const char* allowed : {"0", "1", "2"}) {
        const std::string env = std::string("LD_PRELOAD=") + QX_REFUSE_THREADS + " QX_ALLOWED_THREADS=" + allowed +
                                " ASAN_OPTIONS=verify_asan_link_order=0";
        const QxRunResult r = run({"lbp", "-j", "4", "--size", "16", "--matrix", "refused.csv", "."}, env);
        EXPECT_EQ(r.status, 0) << allowed << " threads allowed: " << r.err;
        EXPECT_EQ(qxSlurp(dir / "refused.csv"), serial) << allowed << " threads allowed";
    }
}
