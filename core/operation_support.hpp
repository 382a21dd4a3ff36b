// What the host's operations share, one header for each job: showing a run
// (run_report.hpp), plain files (file_io.hpp), the work files by role
// (work_files.hpp), what the rebuilds read first (rebuild_source.hpp) and the
// calls of the picked plug-in (plugin_steps.hpp).
#pragma once

#include "file_io.hpp"
#include "plugin_steps.hpp"
#include "rebuild_source.hpp"
#include "run_report.hpp"
#include "work_files.hpp"
