/*
 * Tests SensitiveValue and its kinds: the shared length limits, each kind's format rules, equality
 * by kind and text, and text forms that never show the secret. refusal<T> builds a T from a string
 * and reports either "accepted" or the InvalidValue message.
 */
#include "app/domain/secrets.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Returns "accepted" or the InvalidValue message. Other exception types pass through to fail the
// test.
template <typename T>
std::string refusal(std::string text) {
  try {
    T value(std::move(text));
    return "accepted";
  } catch (const InvalidValue& error) {
    return error.what();
  }
}

// The limit is 16384 characters, not bytes: 16384 three-byte characters pass, and one more
// character fails.
TEST(SensitiveValue, LengthLimitsInCharacters) {
  std::string longest;
  for (int i = 0; i < 16384; ++i) longest += "密";
  EXPECT_EQ(refusal<SessionCredential>(longest), "accepted");
  EXPECT_EQ(refusal<TransferTicket>(std::string(16384, 'x')), "accepted");
  EXPECT_EQ(refusal<AnalysisReceipt>(std::string(16385, 'x')), "sensitive value exceeds the allowed size");
  EXPECT_EQ(refusal<SessionCredential>(longest + "x"), "sensitive value exceeds the allowed size");
}

// Emptiness is refused with the base message, even for kinds that have their own format rules.
TEST(SensitiveValue, EmptyTextUsesBaseMessageForEveryKind) {
  const std::string message = "sensitive value must be a non-empty string";
  EXPECT_EQ(refusal<SessionCredential>(""), message);
  EXPECT_EQ(refusal<MachineDigest>(""), message);
  EXPECT_EQ(refusal<WebSessionTicket>(""), message);
  EXPECT_EQ(refusal<RelayToken>(""), message);
}

// A machine digest is exactly 64 lowercase hexadecimal characters, and surrounding spaces are not
// trimmed. A relay token holds at most 8192 characters and refuses '+', '/', '=' and space. A web
// session ticket holds 16 to 8192 characters, and a newline is refused.
TEST(SensitiveValue, KindChecks) {
  const std::string digest(64, 'a');
  EXPECT_EQ(refusal<MachineDigest>(digest), "accepted");
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
                                 " " + std::string(64, 'a'), std::string(64, 'a') + " "}) {
    EXPECT_EQ(refusal<MachineDigest>(bad), "machine digest must be 64 lowercase hexadecimal characters");
  }

  EXPECT_EQ(refusal<RelayToken>(std::string(8192, 'a')), "accepted");
  for (const std::string& bad : {std::string(8193, 'a'), std::string("a+b"), std::string("a/b"), std::string("a=b"),
                                 std::string("a b")}) {
    EXPECT_EQ(refusal<RelayToken>(bad), "invalid relay capability");
  }

  EXPECT_EQ(refusal<WebSessionTicket>(std::string(16, 'a')), "accepted");
  EXPECT_EQ(refusal<WebSessionTicket>(std::string(8192, 'a')), "accepted");
  for (const std::string& bad : {std::string(15, 'a'), std::string(8193, 'a'), std::string(16, 'a') + "\n"}) {
    EXPECT_EQ(refusal<WebSessionTicket>(bad), "invalid web session ticket");
  }
}

// Compared through the base, the same text in a different kind is unequal. Equal values of one
// kind share a hash, so the set keeps one.
TEST(SensitiveValue, EqualityByKindAndText) {
  const SessionCredential a("token"), b("token");
  const TransferTicket c("token");
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(static_cast<const SensitiveValue&>(a) == static_cast<const SensitiveValue&>(c));
  std::unordered_set<SessionCredential> keys{a, b};
  EXPECT_EQ(keys.size(), 1u);
}

// repr names the kind, and str() gives "<redacted>", through the base as well. reveal() returns
// the raw text.
TEST(SensitiveValue, TextFormsNeverShowTheSecret) {
  const SessionCredential credential("secret-token");
  EXPECT_EQ(credential.repr(), "SessionCredential(<redacted>)");
  EXPECT_EQ(credential.str(), "<redacted>");
  const WebSessionTicket ticket(std::string(20, 'k'));
  EXPECT_EQ(ticket.repr(), "WebSessionTicket(<redacted>)");
  // str() on a ticket does not compile; through the base it must still refuse.
  const SensitiveValue& as_base = ticket;
  try {
    (void)as_base.str();
    ADD_FAILURE() << "a web session ticket converted to text";
  } catch (const TypeMisuse& error) {
    EXPECT_STREQ(error.what(), "web session tickets require explicit reveal()");
  }
  const SensitiveValue& credential_as_base = credential;
  EXPECT_EQ(credential_as_base.str(), "<redacted>");
  EXPECT_EQ(SensitiveValue("x").repr(), "SensitiveValue(<redacted>)");
  EXPECT_EQ(SessionCredential("密码令牌").reveal(), "密码令牌");
}

}  // namespace
}  // namespace kovra
