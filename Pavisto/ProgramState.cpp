/*
 * Keeps the program's one shared state; resetting it also forgets the recorded error.
 */
#include "ProgramState.h"

namespace pavisto {

ProgramState& Program() {
    static ProgramState state;
    return state;
}

void ResetProgramState() {
    Program() = ProgramState();
    ForgetErrors();
}

} // namespace pavisto
