/*
 * Checks that an address is reduced to scheme, host and port, and that a request's origin is
 * allowed only when it equals that of the document.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/shell/local_origin.h"

namespace brevanto::shell {
namespace {

TEST(LocalOrigin, AnswersCorsOnlyForTheDocumentsOwnOrigin) {
  // Port, path, query and fragment are all present, to show that only the port belongs to the
  // origin.
  constexpr const char* kPage = "https://mail.example.com:8443/mail/INBOX?x#y";
  EXPECT_EQ(origin_of(kPage), "https://mail.example.com:8443");
  EXPECT_EQ(origin_of("https://user:pw@h.example/p"), "https://h.example");
  EXPECT_EQ(origin_of("local://localhost/index.html"), "local://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(allowed_origin("https://mail.example.com:8443", kPage),
            "https://mail.example.com:8443");
  EXPECT_FALSE(allowed_origin("https://mail.example.com", kPage));  // port differs
  EXPECT_FALSE(allowed_origin("https://evil.example", kPage));      // a framed page
  EXPECT_FALSE(allowed_origin("null", "about:blank"));
  EXPECT_FALSE(allowed_origin("", kPage));
}

}  // namespace
}  // namespace brevanto::shell
