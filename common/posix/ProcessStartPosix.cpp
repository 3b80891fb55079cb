#include "common/ProcessStart.h"

// Unix systems show no boxes of their own for a drive's errors.
void prepareProcess()
{
}

void prepareDriveThread()
{
}
