// One QApplication for the whole test program, made on the main thread before the first
// test, headless unless a platform was asked for.
#include <QApplication>

#include <gtest/gtest.h>

namespace {

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // A platform theme's own file dialog would wait for a person.
        qunsetenv("QT_QPA_PLATFORMTHEME");
        m_application = new QApplication(m_argc, m_argv);
    }
    void TearDown() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[9] = "ui_tests";
    char* m_argv[2] = {m_name, nullptr};
    QApplication* m_application = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace
