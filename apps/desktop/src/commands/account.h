// The account and team commands: sign_up, sign_in, sign_out,
// current_account, signed_out_account, team_accounts, team_call, change_password and
// team_downloads, over the account service of the engine library.
#pragma once

#include <optional>
#include <string>

namespace cv::desktop {

class Dispatcher;

void register_account_commands(Dispatcher& dispatcher);

// The publisher's release key this build carries (base64 of a minisign
// public key file), trimmed; none when blank. Installers and language packs
// are checked against it.
std::optional<std::string> release_key();

}  // namespace cv::desktop
