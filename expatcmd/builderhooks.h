// What a C handler set that builds a document (the kelp command) needs of
// its parser object beyond the C handler set interface of expatcmd.h.
#pragma once

#include "expatcmd/expatcmd.h"

// Whether the parser object's last parse call succeeded.
bool expatLastParseOK(TclGenExpatInfo *info);

// Stops the running parse with code, the interpreter result becoming the
// parse's message; a parse that has already failed keeps its first failure.
void expatHandlerSetFailed(TclGenExpatInfo *info, int code);
