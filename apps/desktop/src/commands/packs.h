// The language pack commands: language_packs (the publisher's offers),
// install_language_pack (a checked install into the data folder's packs)
// and languages (a checkout's language families with their tools and
// installed packs). All three run on the blocking pool and take no engine
// lock beyond checking the checkout.
#pragma once

#include <string>

namespace cv::desktop {

class Dispatcher;

// The publisher's pack address: CORVANE_PACK_INDEX when set, else the
// build's.
std::string pack_base();

void register_pack_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
