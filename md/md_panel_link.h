// The MD settings panel's selection functions, reachable from the MD driver without
// the window: the panel installs them while it is shown; otherwise the calls do
// nothing. GUI thread only, like the panel itself. Header-only so that the driver's
// library needs no extra source.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane {

// Selects the first row of a panel table whose value equals `value`; no match: no change.
using MdSelectFn = void (*)(int32_t value);

struct MdPanelSelect {
    MdSelectFn rom_size = nullptr;
    MdSelectFn ram_type = nullptr;  // refills RAM SIZE before it returns
    MdSelectFn ram_size = nullptr;
    MdSelectFn mmc_type = nullptr;
};

namespace detail {
inline std::atomic<const MdPanelSelect*> md_panel_select{nullptr};

inline void md_panel_call(MdSelectFn MdPanelSelect::*which, int32_t value)
{
    if (const MdPanelSelect* fns = md_panel_select.load())
        if (MdSelectFn fn = fns->*which)
            fn(value);
}
}  // namespace detail

// The panel installs its table (which must outlive the installation); nullptr removes it.
inline void set_md_panel_select(const MdPanelSelect* fns) { detail::md_panel_select.store(fns); }
inline const MdPanelSelect* md_panel_select() { return detail::md_panel_select.load(); }

// What the cartridge identification calls.
inline void md_select_rom_size(int32_t value) { detail::md_panel_call(&MdPanelSelect::rom_size, value); }
inline void md_select_ram_type(int32_t value) { detail::md_panel_call(&MdPanelSelect::ram_type, value); }
inline void md_select_ram_size(int32_t value) { detail::md_panel_call(&MdPanelSelect::ram_size, value); }
inline void md_select_mmc_type(int32_t value) { detail::md_panel_call(&MdPanelSelect::mmc_type, value); }

}  // namespace orvane
