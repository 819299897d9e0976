// The Console, the log lines, the About dialog and the application's name.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "device/log_lines.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/tab_about.h"
#include "ui_test_util.h"

using uitest::colour_of_line;

TEST(ConsoleLines, HtmlOfEachColour)
{
    EXPECT_EQ(orvane::white_line("a&b"), "<span style=\"color:#ffffff;\">a&b</span></p>");
    EXPECT_EQ(orvane::green_line(""), "<span style=\"color:#00ff00;\"></span></p>");
    EXPECT_EQ(orvane::red_line("x"), "<span style=\"color:#ff0000;\">x</span></p>");
}

TEST(ConsoleLines, SettingsOfTheView)
{
    Console console;
    EXPECT_EQ(console.minimumWidth(), 400);
    EXPECT_TRUE(console.isReadOnly());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(console.palette().color(group, QPalette::Base), QColor(0, 0, 0, 255));
    EXPECT_EQ(console.font().family(), "Courier");
    EXPECT_EQ(console.font().pointSize(), 9);
}

TEST(ConsoleLines, EachLineIsOneColouredParagraph)
{
    Console console;
    console.append_ok("Changed to MD");
    console.append_err("Open device error.\n");
    console.append_msg("");
    console.append_msg("Save file 4 Bytes");

    const QStringList lines = uitest::lines_of(&console);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Changed to MD");
    EXPECT_EQ(lines[1], "Open device error.");  // the line feed is white space
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Save file 4 Bytes");
    EXPECT_EQ(colour_of_line(&console, 0), QColor(0, 255, 0));
    EXPECT_EQ(colour_of_line(&console, 1), QColor(255, 0, 0));
    EXPECT_EQ(colour_of_line(&console, 3), QColor(255, 255, 255));
}

TEST(ConsoleLines, NextLineScrollsToTheEndAndDropsTheSelection)
{
    Console console;
    console.resize(420, 120);
    console.show();
    for (int i = 0; i < 200; ++i)
        console.append_msg(QString::number(i));
    QScrollBar* bar = console.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    console.selectAll();
    ASSERT_TRUE(console.textCursor().hasSelection());

    console.append_ok("last");
    EXPECT_FALSE(console.textCursor().hasSelection());
    EXPECT_TRUE(console.textCursor().atEnd());
    EXPECT_GT(bar->value(), bar->maximum() / 2);
    EXPECT_TRUE(console.viewport()->rect().contains(console.cursorRect()));
}

TEST(LogLines, GoToThePublishedConsoleOnlyWhileItExists)
{
    orvane::log_msg("before any console");  // dropped, nothing to crash on
    {
        Console console;
        orvane::set_log_console(&console);
        orvane::log_ok("green");  // on the GUI thread: appended before returning
        orvane::log_err("red");
        orvane::log_msg("white");
        const QStringList lines = uitest::lines_of(&console);
        ASSERT_EQ(lines, QStringList({"green", "red", "white"}));
        EXPECT_EQ(colour_of_line(&console, 1), QColor(255, 0, 0));
    }
    EXPECT_TRUE(orvane::log_console.isNull());
    orvane::log_msg("after the console");
    QApplication::processEvents();
}

TEST(AboutDialog, TextsInOrderAndALinkToTheReadme)
{
    TabAbout about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_TRUE(about.about_box->title().isEmpty());
    ASSERT_EQ(about.about_box_layout->count(), 4);
    EXPECT_EQ(about.about_box_layout->itemAt(0)->widget(), about.product_label);
    EXPECT_EQ(about.about_box_layout->itemAt(1)->widget(), about.maker_label);
    EXPECT_EQ(about.about_box_layout->itemAt(2)->widget(), about.link_label);
    EXPECT_EQ(about.about_box_layout->itemAt(3)->widget(), about.description_label);

    EXPECT_EQ(about.product_label->text(), "Orvane Client 2021\n");
    EXPECT_EQ(about.description_label->text(),
              "This program and device, called set, enables to:\n"
              "- make game backups from owned cartridges and play them on PC,\n"
              "- transfer game saves between cartridge and PC,\n"
              "- test written by yourself games directly on console \n"
              "  (rewritable cartridge required).\n");
    EXPECT_TRUE(about.maker_label->text().contains("Orvane Dodidi Client"));

    EXPECT_TRUE(about.link_label->openExternalLinks());
    const QRegularExpressionMatch href =
        QRegularExpression("href=\"([^\"]+)\"").match(about.link_label->text());
    ASSERT_TRUE(href.hasMatch()) << about.link_label->text().toStdString();
    const QUrl url(href.captured(1));
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toString().toStdString();
    EXPECT_TRUE(url.toLocalFile().endsWith("README.md"));

    EXPECT_TRUE(about.findChildren<QAbstractButton*>().isEmpty());
    EXPECT_TRUE(about.findChildren<QDialogButtonBox*>().isEmpty());
}

TEST(Startup, ApplicationNameCarriesTheBuildDate)
{
    EXPECT_EQ(orvane::application_name("Feb 15 2022"), "Orvane Dodidi Client 2021 build - Feb 15 2022");
    // The compiler pads a one-digit day with a blank.
    EXPECT_EQ(orvane::application_name("Mar  5 2023"), "Orvane Dodidi Client 2021 build - Mar 5 2023");
    EXPECT_TRUE(QRegularExpression("^Orvane Dodidi Client 2021 build - [A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}$")
                    .match(orvane::application_name(__DATE__))
                    .hasMatch());

    orvane::set_application_identity("Feb 15 2022");
    EXPECT_EQ(QApplication::style()->objectName(), "fusion");
    EXPECT_EQ(QCoreApplication::organizationName(), "Wexmoor development");
    EXPECT_EQ(QCoreApplication::applicationName(), "Orvane Dodidi Client 2021 build - Feb 15 2022");
}
