// The forwarded database operations, generated from api/forwarders.def: each
// export finds the object registered under its handle and hands the call on
// to one framework operation, through the object's operation table.
#include "api/forwarders.h"

#include <type_traits>

#include "host/zqbase.h"

namespace {

// A call of one CMerovan operation on the object found by handle. Invoked
// with the export's arguments after the handle; where the operation takes a
// reference the export passes a pointer, and the record it points at is
// passed on. No object gives the zero result of R without calling or
// reporting anything. A null pointer in a reference's place gives the zero
// result too, reported as an argument that is not valid: the operation would
// bind a reference to nothing.
template <class R, class... T>
class Forward {
public:
    Forward(CMerovan* pObject, R (CMerovan::*pfnOp)(T...)) : m_pObject(pObject), m_pfnOp(pfnOp) {}

    template <class... A>
    R operator()(A... a) const {
        static_assert(sizeof...(A) == sizeof...(T), "a forwarder passes every argument of its operation");
        if (!m_pObject) return R();
        if ((false || ... || IsNullReference<T>(a))) {
            ReportError(ZQERR_BAD_ARGUMENT);
            return R();
        }
        return (m_pObject->*m_pfnOp)(Pass<T>(a)...);
    }

private:
    template <class P, class A>
    static bool IsNullReference(A a) {
        if constexpr (std::is_reference_v<P>)
            return a == nullptr;
        else
            return false;
    }
    template <class P, class A>
    static P Pass(A a) {
        if constexpr (std::is_reference_v<P>)
            return *a;
        else
            return a;
    }

    CMerovan* m_pObject;
    R (CMerovan::*m_pfnOp)(T...);
};

template <class R, class... T>
Forward<R, T...> Bind(CMerovan* pObject, R (CMerovan::*pfnOp)(T...)) {
    return Forward<R, T...>(pObject, pfnOp);
}

// ---- Compile-time checks of every row ----

// Bytes a parameter takes on the 32-bit stack: its size rounded up to whole
// 4-byte words (a pointer or reference one word, a long long two, a short
// one). A 64-bit build counts its pointers as 32-bit ones, so that the table
// is checked there as well.
template <class T>
constexpr int StackBytes() {
    if constexpr (std::is_reference_v<T>)
        return 4;
    else if constexpr (std::is_pointer_v<T> && sizeof(void*) != 4)
        return 4;
    else
        return static_cast<int>((sizeof(T) + 3) / 4 * 4);
}
template <class F>
struct ArgumentBytes;
template <class R, class... P>
struct ArgumentBytes<R(P...)> {
    static constexpr int value = (0 + ... + StackBytes<P>());
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4 && sizeof(long long) == 8, "the stack model is the 32-bit one");
#endif

// An export parameter fits its operation's parameter when both are the same
// type, or the operation takes T& and the export T*.
template <class E, class T>
constexpr bool Fits() {
    if constexpr (std::is_reference_v<T>)
        return std::is_same_v<E, std::remove_reference_t<T>*>;
    else
        return std::is_same_v<E, T>;
}
template <class Export, class Op>
struct Matches : std::false_type {};
template <class R, class... E, class RO, class... T>
struct Matches<R(void*, E...), RO (CMerovan::*)(T...)> {
    static constexpr bool value = sizeof...(E) == sizeof...(T) && (true && ... && Fits<E, T>());
};

template <class Op>
struct Result;
template <class R, class... T>
struct Result<R (CMerovan::*)(T...)> {
    using type = R;
};

}  // namespace

// The rows' bodies by kind.
#define RDF_FORWARD_CALL(Target, ARGS) return Bind(GetCurrentZQF(hHandle), &CMerovan::Target) ARGS;
#define RDF_FORWARD_FILTER(Target, ARGS) RDF_FORWARD_CALL(Target, ARGS)
#define RDF_FORWARD_MSG(Target, ARGS)           \
    CMerovan* pObject = GetCurrentZQF(hHandle); \
    if (!pObject) return false;                 \
    Bind(pObject, &CMerovan::Target) ARGS;      \
    return true;

extern "C" {
#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) \
    R RDF_STDCALL Name PARAMS { RDF_FORWARD_##KIND(Target, ARGS) }
#include "api/forwarders.def"
}  // extern "C"

// The argument bytes of a row are those of its parameters; a CALL row passes
// exactly its operation's parameters, and its result, unconverted; MSG rows
// return bool; the filter family reaches SetLineFilter2.
#define RDF_CHECK_KIND_CALL(R, Name, Target, PARAMS)                            \
    static_assert(std::is_same_v<R, Result<decltype(&CMerovan::Target)>::type>, \
                  #Name " returns its operation's result type");                \
    static_assert(Matches<R PARAMS, decltype(&CMerovan::Target)>::value,        \
                  #Name " takes its operation's parameters, a pointer for each reference");
#define RDF_CHECK_KIND_MSG(R, Name, Target, PARAMS)                \
    static_assert(std::is_same_v<R, bool>, #Name " returns bool"); \
    static_assert(Matches<R PARAMS, decltype(&CMerovan::Target)>::value, #Name " takes its operation's parameters");
#define RDF_CHECK_KIND_FILTER(R, Name, Target, PARAMS)                                                              \
    static_assert(                                                                                                  \
        std::is_same_v<decltype(&CMerovan::Target), decltype(&CMerovan::SetLineFilter2)> && std::is_same_v<R, int>, \
        #Name " reaches SetLineFilter2");
#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS)                                   \
    static_assert(ArgumentBytes<void PARAMS>::value == Bytes, #Name ": argument bytes of the row"); \
    RDF_CHECK_KIND_##KIND(R, Name, Target, PARAMS)
#include "api/forwarders.def"

#define RDF_FORWARDER(KIND, R, Name, Bytes, Target, PARAMS, ARGS) +1
constexpr int kForwarderRows = 0
#include "api/forwarders.def"
    ;
static_assert(kForwarderRows == 95, "95 forwarded exports");
