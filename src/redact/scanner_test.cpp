#include "redact/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/rules.h"
#include "redact/secrets.h"

namespace quorvel::redact {
namespace {

// Fake secrets are put together at run time so that the repository holds
// nothing a secret scanner would take for a live key.
std::string chars(std::size_t n, std::string_view alphabet = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8cF0") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[(i * 7 + n) % alphabet.size()];
  return out;
}
const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string base64(std::size_t n) { return chars(n, kBase64Alphabet); }
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

const Scanner& scanner() {
  static const Scanner kScanner;
  return kScanner;
}

std::string redact_all(std::string_view text) {
  auto found = scanner().scan(text);
  return redacted(text, found);
}

struct SecretCase {
  std::string rule;
  std::string before;
  std::string secret;
  std::string after;
};

// gtest looks for this name to print a case.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.rule << ": " << c.before.substr(0, 30); }

std::vector<SecretCase> secret_cases() {
  const std::string pem_body = base64(64) + "\n" + base64(64) + "\n" + base64(20) + "==";
  return {
      {"aws-access-key", "export AWS_ACCESS_KEY_ID=", join({"AK", "IA", "IOSFODNN7", "EXAMPLE"}), "\n"},
      {"aws-access-key", "creds: ", join({"AS", "IA", "Y3FZTPE7", "QHRJ4XKM"}), ", expires soon"},
      {"aws-secret-key", "aws_secret_access_key = ", join({"wJalrXUtnFEMI/K7MDENG/", "bPxRfiCYEXAMPLEKEY"}), "\n"},
      {"aws-secret-key", "\"AWS_SECRET_KEY\": \"", join({"wJalrXUtnFEMI/K7MDENG/", "bPxRfiCYEXAMPLEKEY"}), "\","},
      {"google-api-key", "?key=", join({"AI", "za", chars(35)}), "&q=x"},
      {"azure-account-key", "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=", base64(86) + "==",
       ";EndpointSuffix=core.windows.net"},
      {"azure-sas-signature", "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&ss=b&sp=r&sig=",
       chars(40) + "%2B" + chars(3) + "%3D", " expires"},
      {"github-token", "git remote set-url origin https://x:", join({"gh", "p_", chars(36)}), "@github.com/o/r"},
      {"github-token", "GH_TOKEN=", join({"gh", "s_", chars(36)}), "\n"},
      {"github-token", "token ", join({"github", "_pat_", chars(22), "_", chars(59)}), " works"},
      {"gitlab-token", "PRIVATE-TOKEN: ", join({"gl", "pat-", chars(20)}), "\n"},
      {"anthropic-key", "ANTHROPIC_API_KEY=", join({"sk-", "ant-", "api03-", chars(93), "AA"}), "\n"},
      {"openai-key", "key: ", join({"sk-", "proj-", chars(48)}), " (project)"},
      {"openai-key", "OPENAI_API_KEY=", join({"sk", "-", chars(48)}), "\n"},
      {"huggingface-token", "login with ", join({"h", "f_", chars(34)}), " then"},
      {"slack-token", "SLACK_BOT=", join({"xo", "xb-", "1234567890-", "1234567890123-", chars(24)}), "\n"},
      {"stripe-key", "stripe.api_key = '", join({"sk", "_live_", chars(24)}), "'"},
      {"stripe-key", "restricted ", join({"rk", "_live_", chars(24)}), "."},
      {"sendgrid-key", "SENDGRID=", join({"S", "G.", chars(22), ".", chars(43)}), "\n"},
      {"npm-token", "//registry.npmjs.org/:_authToken=", join({"np", "m_", chars(36)}), "\n"},
      {"pypi-token", "password = ", join({"py", "pi-", "AgEIcHlwaS5vcmc", chars(60)}), "\n"},
      {"jwt", "Authorization: Bearer ",
       join({"ey", "JhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9", ".", "ey", "JzdWIiOiIxMjM0NTY3ODkwIn0", ".", chars(43)}),
       "\n"},
      {"private-key", "id_rsa:\n", "-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "\n-----END RSA PRIVATE KEY-----",
       "\nkeep it safe"},
      {"private-key", "cat key.pem\n", "-----BEGIN OPENSSH PRIVATE KEY-----\\n" + base64(70) + "\\n" + base64(12),
       " (cut)"},
      {"url-password", "DATABASE_URL=postgres://admin:", "s3cr3tPassw0rd", "@db.internal:5432/app"},
      {"password-assignment", "DB_PASSWORD=", "Xk9#mP2vL7qR4tZw", "\n"},
      {"password-assignment", "{\"client_secret\": \"", chars(32), "\"}"},
      // Passwords as people paste them: any value a name that ends in the
      // word is given, however guessable.
      {"password-assignment", "password=", "CorrectHorseBatteryStaple", "\n"},
      {"password-assignment", "password=", "hunter2", " then login"},
      {"password-assignment", "DB_PASSWORD=", "Summer2024!", "\n"},
      {"password-assignment", "export APP_PASSWORD=", "hunter2", "\n"},
      {"password-assignment", "db:\n  user: app\n  password: ", "hunter2", "\n"},
      {"password-assignment", "{\"user\": \"me\", \"password\": \"", "hunter 2 \\\" x", "\"}"},
      {"password-assignment", "{\\\"passwd\\\": \\\"", "hunter2", "\\\"}"},
      {"password-assignment", "PGPASSWORD=", "hunter2", " psql -h db -U app"},
      {"password-assignment", "mysqldump -u root --password=", "hunter2", " app > app.sql"},
      {"password-assignment", "connect(host=h, pwd=", "hunter2", ")"},
      {"password-assignment", "GITHUB_TOKEN: ", "abc123", "\n"},
      // Words joined by "-" name a stored secret after secretName, never after a password's name.
      {"password-assignment", "password: ", "correct-horse-battery", "\n"},
      {"password-assignment", "api_key = '", "k3yOfMine", "'"},
      {"password-assignment", "client_secret := ", "hunter2", "\n"},
      {"password-option", "mysql -u root -p", "S3cret", " app"},
      {"password-option", "mariadb -h db -u app -p'", "S3 cret", "' app"},
      {"password-option", "mongosh \"mongodb://db\" -u admin -p ", "S3cret", " --authenticationDatabase admin"},
      {"password-option", "mongo --username admin --password ", "S3cret", "\n"},
      {"password-option", "redis-cli -h cache -a ", "S3cret", " ping"},
      {"authorization-header", "curl -H 'Authorization: Basic ", "dXNlcjpwYXNz", "' https://api"},
      {"authorization-header", "\"authorization\": \"Bearer ", "abc.def-ghi_jkl", "\""},
      {"url-password", "https://u:", "p@ss", "@host/"},
      {"url-password", "redis://:", "hunter2", "@cache:6379/0"},
      // Tokens glued to a name, or right after image data or a hash.
      {"github-token", "MY_TOKEN_", join({"gh", "p_", chars(36)}), " works"},
      {"github-token", "iVBORw0KGgo/", join({"gh", "p_", chars(36)}), " "},
      {"github-token", "sha256-", join({"gh", "p_", chars(36)}), "\n"},
  };
}

class SecretShapes : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretShapes, FoundAndReplacedLeavingItsSurroundings) {
  const SecretCase& c = GetParam();
  const std::string text = c.before + c.secret + c.after;
  const auto found = scanner().scan(text);
  ASSERT_EQ(found.size(), 1u) << text;
  EXPECT_EQ(rules()[found[0].rule].name, c.rule);
  EXPECT_EQ(text.substr(found[0].begin, found[0].end - found[0].begin), c.secret);
  EXPECT_EQ(redacted(text, found), c.before + "[REDACTED:" + c.rule + "]" + c.after);
}

INSTANTIATE_TEST_SUITE_P(Rules, SecretShapes, ::testing::ValuesIn(secret_cases()));

// Text that shares a shape with secrets and is none.
std::vector<std::string> look_alikes() {
  const std::string key_in_base64 = join({"/AK", "IA", "IOSFODNN7", "EXAMPLE/"}) + join({"+AI", "za", chars(35)});
  return {
      "commit 3f786850e387550fdab836ed7e6dc881de23001b (HEAD -> main)",
      "session 550e8400-e29b-41d4-a716-446655440000 and request_0123456789abcdef",
      "![shot](data:image/png;base64,iVBORw0KGgo" + base64(40) + key_in_base64 + base64(40) + "==)",
      "raw payload iVBORw0KGgo" + base64(100) + key_in_base64 + base64(30),
      "\"integrity\": \"sha512-" + base64(40) + key_in_base64 + base64(10) + "==\"",
      "a task-runner for risk-assessment, the desk-lamp, sk-learn and ask-" + chars(40),
      "sk-" + chars(20) + " is too short to be a key",
      "X" + join({"AK", "IA", "IOSFODNN7", "EXAMPLE"}) + " inside a longer word",
      "password = process.env.DB_PASSWORD",
      "const token = getToken(); secret = ${APP_SECRET}",
      "password=changeme password: aaaaaaaaaaaaaaaa",
      "max_tokens: 4096000000000, token_count = 1234567890123",
      "postgres://user:${DB_PASS}@localhost/app https://user@host/x https://example.com:8080/path",
      "a signed link ?sig=" + chars(44) + " from some other service",
      // Values that refer to a secret kept elsewhere or stand in for one.
      "password=$DB_PASSWORD password=${DB_PASSWORD:-x} password=%DB_PASSWORD% password: {{ db_password }}",
      "password = os.environ[\"DB_PASSWORD\"]; token = getenv(\"TOKEN\"); api_key=process.env.API_KEY",
      "password: <your-password> password=**** password=xxxx password: changeme PASSWORD=",
      "password: \"\" token: null secret: true password: str api_key: Optional[str] = None",
      "self.password = password; token = tokenizer.encode(text) password == hunter2",
      "Password: the one you chose. Token: it is in the vault",
      "mysql -u root -p app; mysql -u root -p -h db; redis-cli -a $REDIS_PASS; mongosh -p",
      "Authorization: Bearer $TOKEN Authorization: Bearer <token> authorization: Bearer YOUR_TOKEN",
      "PWD=/home/me/src/app OLDPWD=~/work",
      // Names of secrets stored elsewhere, and content hashes.
      "secretName: my-tls\nexistingSecret: db-credentials\nkind: Secret\nsecretKeyRef: {name: db}",
      "integrity: sha512-" + base64(86) + "==\ntoken_hash: sha256-" + base64(43) + "=",
      "\"key\": \"3f786850e387550fdab836ed7e6dc881de23001b\" cache_key = 3f786850e387550fdab836ed7e6dc881",
      "max_tokens: 4096, tokens_used = 1234, password_hash = bcrypt, SECRET_KEY_BASE=short",
  };
}

TEST(SecretLookAlikes, AreLeftAlone) {
  for (const std::string& text : look_alikes()) {
    auto found = scanner().scan(text);
    EXPECT_TRUE(found.empty()) << text << "\n  taken as " << (found.empty() ? "" : rules()[found[0].rule].name);
  }
}

TEST(Scanner, ReplacesEverySecretOfALongTextAndNothingElse) {
  const std::string gh = join({"gh", "p_", chars(36)});
  const std::string aws = join({"AK", "IA", "IOSFODNN7", "EXAMPLE"});
  const std::string text = "first " + gh + " then " + aws + ", " + gh + "\n" + std::string(5000, 'x') + " " + aws;
  EXPECT_EQ(redact_all(text),
            "first [REDACTED:github-token] then [REDACTED:aws-access-key], [REDACTED:github-token]\n" +
                std::string(5000, 'x') + " [REDACTED:aws-access-key]");
}

TEST(Scanner, KeyBlockEndsAtItsOwnEndLine) {
  const std::string block = "-----BEGIN PRIVATE KEY-----\n" + base64(64) + "\n-----END PRIVATE KEY-----";
  EXPECT_EQ(redact_all(block + "\nbetween\n" + block), "[REDACTED:private-key]\nbetween\n[REDACTED:private-key]");
}

TEST(Scanner, ImageDataIsNeverAlteredEvenWhenASecretFollowsIt) {
  const std::string image = "data:image/jpeg;base64,/9j/4" + base64(80) + "==";
  const std::string gh = join({"gh", "p_", chars(36)});
  EXPECT_EQ(redact_all(image + " " + gh), image + " [REDACTED:github-token]");
  EXPECT_EQ(redact_all(image), image);
}

TEST(Scanner, TextsWithoutSecretsOrBytesAtAllGiveNothing) {
  EXPECT_TRUE(scanner().scan("").empty());
  EXPECT_TRUE(scanner().scan(std::string("\0\xff\xfe token=\x01\0", 12)).empty());
}

TEST(Entropy, CountsBitsPerCharacter) {
  EXPECT_DOUBLE_EQ(detail::entropy(""), 0);
  EXPECT_DOUBLE_EQ(detail::entropy("aaaa"), 0);
  EXPECT_DOUBLE_EQ(detail::entropy("abab"), 1);
  EXPECT_DOUBLE_EQ(detail::entropy("abcd"), 2);
}

}  // namespace
}  // namespace quorvel::redact
