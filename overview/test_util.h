// The overview tests' own helper: the page as it should read (folders and runs are
// test_support's).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

// The page, built here from the list of writes without the code under test. strHeading is
// "sampleID - title" as it must appear in the text and strLinkId the sampleID as it must
// appear in the links, both already escaped by the caller.
std::string ExpectedPage(const std::string& strHeading, const std::string& strLinkId, int numCam,
                         int lastFrame, int targetLight);
