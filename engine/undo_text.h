#pragma once

#include <string>

#include "engine/file_undo.h"

namespace quindarel {

// What an undo did, in the words both front ends show: sentences joined by a CR.
std::u16string UndoOutcomeText(const UndoOutcome& outcome);

}  // namespace quindarel
