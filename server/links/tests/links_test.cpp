// The FTP link of a path from the configuration: what the link carries and
// what building it leaves in the FTP settings.
#include "server/links/links.h"

#include <gtest/gtest.h>

#include "server/config/svr_config.h"
#include "server/ftp/ftp_shares.h"

namespace {

// Each row stores an account, builds a link, then checks the link and what stays stored; only a
// password with no user changes the stored user.
TEST(Links, FtpLinkAccount) {
  struct Row {
    const char* name;
    const wchar_t *user, *password;
    const wchar_t* link;
    const wchar_t* userAfter;
  } rows[] = {
      {"password without user: anonymous, stored", L"", L"pw", L"ftp://anonymous:pw@h.example/a.avi", L"anonymous"},
      {"user and password", L"bob", L"pw", L"ftp://bob:pw@h.example/a.avi", L"bob"},
      {"user alone", L"bob", L"", L"ftp://bob@h.example/a.avi", L"bob"},
      {"no account: no user stored", L"", L"", L"ftp://h.example/a.avi", L""},
  };
  // Shares are cleared, so each expected link rests only on the account and host.
  SetFtpShareDirs({});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_SvrConfig.UpdateFtp([&](FtpConfig& ftp) {
      // A fresh config each row, so the "anonymous" stored by the first row does not carry over.
      ftp = FtpConfig();
      ftp.user = r.user;
      ftp.password = r.password;
      ftp.host = L"h.example";
    });
    EXPECT_EQ(MakeFtpLink(L"D:\\x\\a.avi"), r.link);
    const FtpConfig after = g_SvrConfig.Ftp();
    EXPECT_EQ(after.user, r.userAfter);
    EXPECT_EQ(after.password, r.password);
  }
  // Puts back the default FTP settings for the tests after this one.
  g_SvrConfig.UpdateFtp([](FtpConfig& ftp) { ftp = FtpConfig(); });
}

}  // namespace
