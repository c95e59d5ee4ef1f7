// The account and team commands: sign_up, sign_in, sign_out,
// current_account, team_accounts, team_call, change_password and
// team_downloads, over the account service of the engine library.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
