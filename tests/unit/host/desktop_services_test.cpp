#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "host/services/gtk/gtk_clipboard.h"
#include "host/services/system_opener.h"

namespace quarnel::host {
namespace {

TEST(Opener, OnlyMailTelephoneAndWebLinks) {
  const char* openable[] = {"https://mempool.space/tx/ab", "http://example.com",
                            "HTTPS://tronscan.org/#/transaction/1", "mailto:help@example.com",
                            "tel:+380441234567"};
  for (const char* url : openable) EXPECT_TRUE(isOpenableUrl(url)) << url;
  const char* refused[] = {"javascript:alert(1)",
                           "file:///etc/passwd",
                           "data:text/html,hi",
                           "ftp://example.com",
                           "https:example.com",
                           "https://",
                           "mailto:",
                           "https://example.com/a b",
                           "https://example.com/\n",
                           "smb://host/share",
                           "/etc/passwd",
                           "",
                           "x-scheme-handler:open"};
  for (const char* url : refused) EXPECT_FALSE(isOpenableUrl(url)) << url;
  // Refused links never reach the system's handler.
  SystemOpener opener;
  EXPECT_FALSE(opener.open("file:///etc/passwd"));
  EXPECT_FALSE(opener.open("javascript:alert(1)"));
}

TEST(Clipboard, WritesText) {
  // Runs as its own test under a virtual X server (see tests/CMakeLists.txt).
  if (!std::getenv("QUARNEL_ON_XVFB")) GTEST_SKIP() << "needs the virtual X server";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  GtkTextClipboard clipboard;
  const std::string text = "bc1qexample \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd1\x96\xd1\x82";
  clipboard.writeText(text);
  gchar* read = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), text);
  g_free(read);
}

}  // namespace
}  // namespace quarnel::host
