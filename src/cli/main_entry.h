// The process entry behind main(): signals, the root context, run().
#pragma once

namespace vorn::cli {
int processMain(int argc, char** argv);
}
