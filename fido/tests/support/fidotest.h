// Test helpers of the message library: the test kit's log, scratch folder and file reads, and
// file writes and folder listings.
#pragma once
#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"

#include <string>
#include <vector>

using kaztest::ReadFile;
using kaztest::TScratchDir;

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::vector<std::string> ListDir(const std::string& dir);
