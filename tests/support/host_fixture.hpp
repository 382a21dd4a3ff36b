// A host with its state, plug-in manager and an observer that records what
// the operations show, over a scratch folder.
#pragma once

#include "operations.hpp"
#include "status_panes.hpp"
#include "test_support.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace quarry::test {

class RecordingObserver : public StatusPaneObserver {
public:
    void showPane(int pane, const std::string &text) override { panes[pane] = text; }
    void percent(const std::string &text) override { percents.push_back(text); }
    void message(const std::string &text, Icon icon) override
    {
        messages.push_back(text);
        icons.push_back(icon);
    }
    void controlsEnabled(bool enabled) override { controls = enabled; }
    std::string panes[7];
    std::vector<std::string> percents, messages;
    std::vector<Icon> icons;
    bool controls = true;
};

struct HostFixture {
    ScratchDir dir;
    HostState state;
    PluginManager plugins;
    RecordingObserver observer;
    OperationContext context{state, plugins, observer};

    // `plugin` is picked from `folder`; the big file is dir/`archiveName`.
    explicit HostFixture(const std::string &plugin, const std::string &archiveName,
                         const std::string &folder = QUARRY_TEST_FAKE_DIR)
        : plugins(folder)
    {
        state.archiveFolder = dir.folder();
        state.archiveName = archiveName;
        state.plugin = plugin;
        state.openMode = 1;
    }
    std::filesystem::path file(const std::string &name) const { return dir / name; }
    Bytes read(const std::string &name) const { return samples::read_file(dir / name); }
};

// Record file bytes: the positions, each followed by the marker twice.
Bytes record_bytes(const std::vector<uint32_t> &positions);

} // namespace quarry::test
