// Generators (functions that yield) and threads (coroutines with a stack of their own),
// with the base functions and built-in methods that drive them.
#include "sqcore.h"

namespace sq {

// ------------------------------------------------------------------ generators

// Takes the arguments setup_frame placed at `base`; nothing of the body runs yet.
Value new_generator(SQVM *v, Closure *cl, uint32_t base) {
    const Proto *p = cl->proto;
    auto *g = new Generator(v);
    Value gv(g);
    v->account(g, sizeof(Generator) + (size_t(p->maxstack) + 1) * sizeof(Value));
    g->closure = Value(cl);
    g->regs.resize(size_t(p->maxstack) + 1);
    uint32_t nargs = std::min(p->nparams + (p->varargs ? 1u : 0u), p->maxstack + 1);
    for (uint32_t k = 0; k < nargs; ++k) g->regs[k] = std::move(v->stack[base + k]);
    g->regs[0] = weak_ref(v, g->regs[0]);  // a suspended generator holds `this` weakly
    return gv;
}

void resume_generator(SQVM *v, const Value &gv, uint32_t dest, int32_t foreach_jump) {
    if (gv.t != VT::Generator)
        v->raise(u"trying to resume a '" + ascii(type_name(gv)) + u"',only genenerator can be resumed");
    Value keep = gv;
    Generator *g = keep.gen();
    if (g->state == Generator::Dead) v->raise(u"resuming dead generator");
    if (g->state == Generator::Running) v->raise(u"resuming active generator");
    if (v->frames.size() >= v->frame_limit) v->raise(u"stack overflow");
    // the body runs on the resumer's stack, above the resuming frame's registers
    const Frame &cur = v->frames.back();
    uint32_t base = cur.base + cur.cl->proto->maxstack + 1;
    Closure *cl = g->closure.clo();
    v->ensure_stack(base + cl->proto->maxstack + 1);
    v->frames.reserve(v->frames.size() + 1);  // nothing below may fail half way
    v->traps.reserve(v->traps.size() + g->traps.size());
    for (size_t k = 0; k < g->regs.size(); ++k) v->stack[base + k] = std::move(g->regs[k]);
    if (v->stack[base].t == VT::WeakRef) v->stack[base] = weak_target(v->stack[base]);
    // its captured registers are open again, above every other open one
    if (Outer *first = g->outers) {
        Outer *last = first;
        for (Outer *o = first;; o = o->next_open) {
            o->idx += base;
            o->valp = &v->stack[o->idx];
            last = o;
            if (!o->next_open) break;
        }
        last->next_open = v->open_outers;
        v->open_outers = first;
        g->outers = nullptr;
    }
    for (Trap t : g->traps) {
        t.frame = uint32_t(v->frames.size());
        v->traps.push_back(t);
    }
    g->traps.clear();
    v->frames.push_back(Frame{cl, nullptr, cl->proto->code.data() + g->pc, base, 0, 0, FR_GEN, keep, g});
    g->state = Generator::Running;
    g->dest = dest;
    g->jump = foreach_jump;
    g->in_foreach = foreach_jump != 0;
}

// The running generator's frame leaves the stack with its registers, handlers and open
// outers; the resumer continues with the value.
void yield_generator(SQVM *v, const Value &val_ref) {
    Value val = val_ref;
    Frame &f = v->frames.back();
    if (!(f.flags & FR_GEN)) v->raise(u"cannot yield outside a generator");
    Value keep = f.hold;
    Generator *g = f.gen;
    uint32_t base = f.base;
    Value self = weak_ref(v, v->stack[base]);
    g->pc = uint32_t(f.pc - f.cl->proto->code.data());
    for (size_t k = 0; k < g->regs.size(); ++k) g->regs[k] = std::move(v->stack[base + k]);
    g->regs[0] = std::move(self);
    uint32_t depth = uint32_t(v->frames.size() - 1);
    size_t first = v->traps.size();
    while (first > 0 && v->traps[first - 1].frame >= depth) --first;
    g->traps.assign(v->traps.begin() + long(first), v->traps.end());
    v->traps.resize(first);
    Outer **tail = &g->outers;
    while (v->open_outers && v->open_outers->idx >= base) {
        Outer *o = v->open_outers;
        v->open_outers = o->next_open;
        o->next_open = nullptr;
        o->idx -= base;
        if (o->idx >= g->regs.size()) {  // not one of the frame's registers: nothing to share
            o->close();
            release_object(o);
            continue;
        }
        o->valp = &g->regs[o->idx];
        *tail = o;
        tail = &o->next_open;
    }
    g->state = Generator::Suspended;
    uint32_t dest = g->dest;
    int32_t jump = g->jump;
    v->frames.pop_back();
    v->stack[dest] = std::move(val);
    v->frames.back().pc += jump;  // a foreach goes on with its body
}

// ------------------------------------------------------------------ threads

size_t thread_bytes(size_t stack_slots, size_t nframes) {
    return sizeof(Thread) + stack_slots * sizeof(Value) + nframes * sizeof(Frame);
}

namespace {

Thread *self_thread(SQVM *v) { return arg(v, 1).thr(); }

// Runs body(result) with the thread's state in the VM, then puts everything back. Returns
// false when the thread failed (the error is in last_error); it is idle again then.
template <class Body>
bool run_in_thread(SQVM *v, Thread *th, Value &result, Body &&body) {
    Value keep(th);
    uint32_t outer_frames = uint32_t(v->frames.size());
    if (outer_frames >= v->frame_limit) v->raise(u"stack overflow");
    uint32_t saved_limit = v->frame_limit;
    Thread *saved_thread = v->thread;
    v->swap_state(th->st);
    v->thread = th;
    v->frame_limit = saved_limit - outer_frames;  // the call depth counts all running threads
    th->state = Thread::Running;
    th->entry_nesting = v->native_nesting + 1;
    bool ok;
    try {
        ok = body(result);
    } catch (ScriptError &) {
        ok = false;
    } catch (std::bad_alloc &) {
        v->last_error = v->oom_error;
        ok = false;
    }
    if (ok && v->suspend_pending) {
        th->state = Thread::Suspended;
        result = std::move(v->suspend_value);
    } else {
        th->state = Thread::Idle;
        while (!v->frames.empty()) v->pop_frame();
        v->close_outers(0);
        std::vector<Value>().swap(v->stack);  // done: its values and memory go
        std::vector<Frame>().swap(v->frames);
        v->traps.clear();
        v->top = v->stack_used = v->api_base = 0;
    }
    v->suspend_pending = false;
    v->suspend_value.set_null();
    v->frame_limit = saved_limit;
    v->thread = saved_thread;
    v->swap_state(th->st);
    v->account(th, thread_bytes(th->st.stack.size(), th->st.frames.capacity()));
    return ok;
}

SQInteger base_newthread(HSQUIRRELVM v) {
    const Value &f = arg(v, 2);
    if (!is_function(f))
        v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(f)) + u"' ; expected: 'function|function'");
    auto *th = new Thread(v);
    Value tv(th);
    v->account(th, sizeof(Thread));
    th->fn = f;
    return ret(v, tv);
}

// Only a script frame of the running thread itself may suspend it, with nothing native
// (a callback, a metamethod) in between.
SQInteger base_suspend(HSQUIRRELVM v) {
    int nesting = v->thread ? v->thread->entry_nesting : 1;
    if (v->native_nesting != nesting || v->frames.size() < 2 || !v->frames[v->frames.size() - 2].cl)
        v->raise(u"cannot suspend through native calls/metamethods");
    v->suspend_value = argc(v) >= 2 ? arg(v, argc(v)) : arg(v, 1);  // the last argument, else `this`
    v->suspend_pending = true;
    return 0;
}

SQInteger thread_call(HSQUIRRELVM v) {
    Thread *th = self_thread(v);
    if (th->state == Thread::Running) v->raise(u"cannot wakeup a running thread");
    if (th->state == Thread::Suspended) v->raise_value(Value());  // no message of its own
    std::vector<Value> args;
    args.push_back(v->root);  // the function's `this`
    for (SQInteger k = 2; k <= argc(v); ++k) args.push_back(arg(v, k));
    Value fn = th->fn, result;
    bool ok = run_in_thread(v, th, result, [&](Value &res) {
        v->top = v->api_base = 0;
        v->ensure_stack(uint32_t(args.size()) + 1);
        for (size_t k = 0; k < args.size(); ++k) v->stack[k] = std::move(args[k]);
        v->top = uint32_t(args.size());
        return v->call(fn, 0, uint32_t(args.size()), &res, true);
    });
    if (!ok) throw ScriptError{};
    return ret(v, result);
}

void check_wakeup(SQVM *v, const Thread *th) {
    if (th->state == Thread::Idle) v->raise(u"cannot wakeup a idle thread");
    if (th->state == Thread::Running) v->raise(u"cannot wakeup a running thread");
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
    Thread *th = self_thread(v);
    check_wakeup(v, th);
    Value val = argc(v) >= 2 ? arg(v, 2) : Value(), result;
    bool ok = run_in_thread(v, th, result, [&](Value &res) {
        v->stack[th->resume_slot] = val;  // what suspend() returns
        return v->run_from(0, &res, true);
    });
    if (!ok) throw ScriptError{};
    return ret(v, result);
}

// Resumes by throwing at the suspend; uncaught there it ends the thread and, unless
// propagate is false, goes on to the caller.
SQInteger thread_wakeupthrow(HSQUIRRELVM v) {
    if (argc(v) > 3) v->raise(u"wrong number of parameters");
    Thread *th = self_thread(v);
    check_wakeup(v, th);
    Value err = arg(v, 2), result;
    bool propagate = argc(v) < 3 || truthy(arg(v, 3));
    bool ok = run_in_thread(v, th, result, [&](Value &res) {
        v->last_error = err;
        if (v->catch_error(0)) return v->run_from(0, &res, true);
        v->run_error_handler();
        return false;
    });
    if (!ok && propagate) throw ScriptError{};
    return ret(v, result);
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
    static const char *const names[] = {"idle", "running", "suspended"};
    return ret(v, Value(new_string(v, names[self_thread(v)->state])));
}

SQInteger gen_getstatus(HSQUIRRELVM v) {
    static const char *const names[] = {"suspended", "running", "dead"};
    return ret(v, Value(new_string(v, names[arg(v, 1).gen()->state])));
}

// {func, src, line, locals} of one frame, as getstackinfos reports it.
Value stack_info(SQVM *v, const Frame &f, const std::vector<Value> &stack) {
    Table *t = new_table(v);
    Value tv(t);
    auto put = [&](const char *k, const Value &x) { t->set(Value(new_string(v, k)), x); };
    if (f.cl) {
        put("func", f.cl->proto->name);
        put("src", f.cl->proto->source);
        put("line", Value::integer(frame_line(f)));
        Table *locals = new_table(v);
        put("locals", Value(locals));
        for (const LocalInfo *l : visible_locals(f)) locals->set(Value(l->name), stack[f.base + l->reg]);
    } else {
        put("func", Value(new_string(v, f.nat->name ? f.nat->name : "unknown")));
        put("src", Value(new_string(v, "NATIVE")));
        put("line", Value::integer(-1));
    }
    return tv;
}

// Level 0 is getstackinfos itself, 1 its caller, ...
SQInteger base_getstackinfos(HSQUIRRELVM v) {
    int32_t level = arg_int(v, 2);
    if (level < 0 || size_t(level) >= v->frames.size()) return 0;
    return ret(v, stack_info(v, v->frames[v->frames.size() - 1 - size_t(level)], v->stack));
}

// A suspended thread's frames: level 0 is the one that called suspend.
SQInteger thread_getstackinfos(HSQUIRRELVM v) {
    Thread *th = self_thread(v);
    int32_t level = arg_int(v, 2);
    const std::vector<Frame> &frames = th->st.frames;
    if (th->state != Thread::Suspended || level < 0 || size_t(level) >= frames.size()) return 0;
    return ret(v, stack_info(v, frames[frames.size() - 1 - size_t(level)], th->st.stack));
}

}  // namespace

void register_thread_lib(SQVM *v) {
    Table *r = v->root.tab();
    register_native(v, r, "newthread", base_newthread, 2);
    register_native(v, r, "suspend", base_suspend, -1);
    register_native(v, r, "getstackinfos", base_getstackinfos, 2);

    Table *th = delegate_table(v, VT::Thread);
    register_native(v, th, "call", thread_call, -1);
    register_native(v, th, "wakeup", thread_wakeup, -1);
    register_native(v, th, "wakeupthrow", thread_wakeupthrow, -2);
    register_native(v, th, "getstatus", thread_getstatus, 1);
    register_native(v, th, "getstackinfos", thread_getstackinfos, 2);
    register_native(v, th, "tostring", native_tostring, 1);

    Table *gen = delegate_table(v, VT::Generator);
    register_native(v, gen, "getstatus", gen_getstatus, 1);
    register_native(v, gen, "tostring", native_tostring, 1);
}

}  // namespace sq
