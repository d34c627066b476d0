/*
 * Pins how an access token is shortened to a repeatable tag made of the first eight hex digits of
 * its SHA-256.
 */
#include "access_token_tag.h"

#include <gtest/gtest.h>

namespace {

using qoral::kovis::AccessTokenTag;

TEST(AccessTokenTagTest, IsTheShortSha256PrefixOfTheToken) {
  EXPECT_EQ(AccessTokenTag("abc"), "ba7816bf");
  EXPECT_EQ(AccessTokenTag("abc"), AccessTokenTag(std::string("abc")));
  EXPECT_NE(AccessTokenTag("door-1"), AccessTokenTag("door-2"));
  EXPECT_EQ(AccessTokenTag(""), "");
}

TEST(AccessTokenTagTest, LongTokensGiveAShortTagWithoutTheirText) {
  const std::string token(200, 'k');
  EXPECT_EQ(AccessTokenTag(token).size(), 8u);
  // Hex digits stop at f, so a k could only come from the token.
  EXPECT_EQ(AccessTokenTag(token).find('k'), std::string::npos);
}

}  // namespace
