#pragma once

#include <QString>

#include "platform/platform.h"

namespace quindarel {

// The about box's credits: five lines joined by single CRs. The leading spaces of the first
// line leave room for the icon that rides over the block's left end.
QString CreditsText(Version version);

}  // namespace quindarel
