// SPDX-License-Identifier: MIT
/* tarvelix._tarvelix: the Tarvelix-1 hash for Python, over the library's C interface alone.
 *
 * One Hasher object holds one tarvelix_state. Inputs of GIL_MINSIZE bytes or more are hashed
 * with the GIL released, under a lock of the object's own, so that threads hashing different
 * objects run side by side and threads sharing one object take turns whole calls at a time.
 *
 * The module is built as CPython's own hash modules are: the Hasher a heap type kept in the
 * module's state, the module set up in phases (PEP 489), so that each interpreter, a
 * subinterpreter included, gets its own. For 3.11 and later it is built on the stable ABI
 * (Py_LIMITED_API 0x030B0000, the first version whose limited API has the buffer interface),
 * one binary for every later version, or on 3.12's (0x030C0000), which lets it declare that a
 * subinterpreter with its own GIL may load it; for 3.8 to 3.10 on each version's own ABI. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdlib.h>
#include <string.h>

#include "tarvelix.h"

/* Below this many bytes, releasing the GIL and taking it back costs more than the hashing
 * (hashlib draws the line at the same place). */
#define GIL_MINSIZE 2048

typedef struct {
    PyTypeObject* hasher_type;
} ModuleState;

/* Slots carry functions in a void *, which POSIX allows (as dlsym does) and ISO C does not; the
 * conversion is marked as the extension it is. */
#define SLOT_FUNCTION(function) (__extension__(void*)(function))

static ModuleState* module_state(PyObject* module) {
    return (ModuleState*)PyModule_GetState(module);
}

/* ---------------------------------------------------------------------------------------------
 * Input */

/* A contiguous read-only view of data, as hashlib takes it: any exporter of the buffer protocol,
 * but never a str, whose bytes depend on an encoding the caller has to choose. */
static int get_buffer(PyObject* data, Py_buffer* view) {
    if (PyUnicode_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "Strings must be encoded before hashing");
        return -1;
    }
    return PyObject_GetBuffer(data, view, PyBUF_SIMPLE);
}

/* The name's characters in ASCII lower case, read from the str itself (a subclass's own lower()
 * is never asked, as hashlib.new never asks it), or 0 where it cannot be one of the names. */
static int lower_ascii(PyObject* name, char text[16]) {
    const Py_ssize_t length = PyUnicode_GetLength(name);
    if (length < 0 || length >= 16) {
        PyErr_Clear();
        return 0;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(name, i);
        if (c == 0 || c > 0x7F) return 0;
        text[i] = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    text[length] = '\0';
    return 1;
}

/* The digest length that text, "224" say, spells in decimal digits, or 0. */
static int spelt_length(const char* text) {
    if (strlen(text) != 3 || strspn(text, "0123456789") != 3) return 0;
    const int length = atoi(text);
    return tarvelix_is_digest_length(length) ? length : 0;
}

/* The digest length from a Python object: one of the four lengths as an int, or one of the
 * names of tarvelix.algorithms ("tarvelix-" and the length) in any case, as hashlib.new takes
 * "SHA256". */
static int get_bits(PyObject* arg, int* bits) {
    if (PyUnicode_Check(arg)) {
        static const char prefix[] = "tarvelix-";
        char text[16];
        if (lower_ascii(arg, text)) {
            if (strncmp(text, prefix, strlen(prefix)) == 0 && spelt_length(text + strlen(prefix))) {
                *bits = spelt_length(text + strlen(prefix));
                return 0;
            }
            if (spelt_length(text)) {
                PyErr_Format(PyExc_ValueError,
                             "unsupported hash type %R: pass the number %d (or the name "
                             "'tarvelix-%d'), not a string of digits",
                             arg, spelt_length(text), spelt_length(text));
                return -1;
            }
        }
        PyErr_Format(PyExc_ValueError,
                     "unsupported hash type %R: the names are tarvelix-224, tarvelix-256, "
                     "tarvelix-384 and tarvelix-512",
                     arg);
        return -1;
    }
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(arg, &overflow);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (overflow != 0 || value < 0 || value > 1024 || !tarvelix_is_digest_length((int)value)) {
        PyErr_Format(PyExc_ValueError, "bits must be 224, 256, 384 or 512, not %R", arg);
        return -1;
    }
    *bits = (int)value;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * The Hasher type */

typedef struct {
    PyObject_HEAD
    tarvelix_state state;
    /* update_bits ended the message inside a byte: nothing may be added after it. */
    int closed;
    /* Made by the first update that releases the GIL; until then the GIL alone keeps calls on
     * the object apart, since no call on it ever runs without the GIL. */
    PyThread_type_lock lock;
} HasherObject;

/* Takes the object's lock, if it has one. A thread that has to wait for it lets go of the GIL
 * meanwhile, so the holder, which needs the GIL back to finish its call, is never stuck. */
static void hasher_lock(HasherObject* self) {
    if (self->lock == NULL) return;
    if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

static void hasher_unlock(HasherObject* self) {
    if (self->lock != NULL) PyThread_release_lock(self->lock);
}

/* Adds the first nbits bits of view to the message, with the GIL released for large inputs.
 * As in the C interface, only a partial byte ends the message: whole bytes through update_bits
 * may be followed by more, anything after a partial byte is refused. */
static int hasher_add(HasherObject* self, Py_buffer* view, uint64_t nbits) {
    if (self->lock == NULL && view->len >= GIL_MINSIZE) {
        /* Made while holding the GIL, before anyone could hash without it. If none can be
         * made, the object simply keeps the GIL while it hashes. */
        self->lock = PyThread_allocate_lock();
    }
    hasher_lock(self);
    if (self->closed) {
        hasher_unlock(self);
        PyErr_SetString(PyExc_ValueError,
                        "update_bits ended the message inside a byte: nothing can follow it");
        return -1;
    }
    int result = TARVELIX_SUCCESS;
    /* Nothing to add for no bits (and no reason to let other threads run). */
    if (nbits > 0) {
        const uint8_t* data = (const uint8_t*)view->buf;
        if (self->lock != NULL && view->len >= GIL_MINSIZE) {
            Py_BEGIN_ALLOW_THREADS
            result = tarvelix_update(&self->state, data, nbits);
            Py_END_ALLOW_THREADS
        } else {
            result = tarvelix_update(&self->state, data, nbits);
        }
    }
    if (result == TARVELIX_SUCCESS && nbits % 8 != 0) self->closed = 1;
    hasher_unlock(self);
    if (result != TARVELIX_SUCCESS) {
        PyErr_Format(PyExc_SystemError, "tarvelix_update refused the data (%d)", result);
        return -1;
    }
    return 0;
}

/* A new, empty Hasher. The GC does not track Hashers: the one reference each holds is to its
 * type, which holds none back, so no cycle passes through one and the generic allocation is all
 * it needs. */
static HasherObject* hasher_alloc(PyTypeObject* type) {
    HasherObject* self = (HasherObject*)PyType_GenericAlloc(type, 0);
    if (self == NULL) return NULL;
    self->closed = 0;
    self->lock = NULL;
    return self;
}

static PyObject* hasher_create(PyTypeObject* type, int bits, PyObject* data) {
    HasherObject* self = hasher_alloc(type);
    if (self == NULL) return NULL;
    tarvelix_init(&self->state, bits);
    if (data != NULL) {
        Py_buffer view;
        if (get_buffer(data, &view) < 0) {
            Py_DECREF(self);
            return NULL;
        }
        int failed = hasher_add(self, &view, (uint64_t)view.len * 8);
        PyBuffer_Release(&view);
        if (failed) {
            Py_DECREF(self);
            return NULL;
        }
    }
    return (PyObject*)self;
}

/* A heap type's instances hold a reference to it, given back here. */
static void Hasher_dealloc(HasherObject* self) {
    PyTypeObject* type = Py_TYPE((PyObject*)self);
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    freefunc free_object = __extension__(freefunc) PyType_GetSlot(type, Py_tp_free);
    free_object(self);
    Py_DECREF(type);
}

/* The constructors' one way of reading (bits, data, *, usedforsecurity). usedforsecurity is
 * read and ignored: hashlib's code passes it to say a digest is not for security, which is all
 * Tarvelix-1 can ever be. */
static PyObject* construct(PyTypeObject* type, const char* format, int bits, PyObject* args,
                           PyObject* kwargs) {
    static char* with_bits[] = {"bits", "data", "usedforsecurity", NULL};
    static char* data_only[] = {"data", "usedforsecurity", NULL};
    PyObject* bits_arg = NULL;
    PyObject* data = NULL;
    int usedforsecurity = 1;
    int parsed = bits == 0 ? PyArg_ParseTupleAndKeywords(args, kwargs, format, with_bits, &bits_arg,
                                                         &data, &usedforsecurity)
                           : PyArg_ParseTupleAndKeywords(args, kwargs, format, data_only, &data,
                                                         &usedforsecurity);
    if (!parsed) return NULL;
    if (bits == 0) {
        bits = 256;
        if (bits_arg != NULL && get_bits(bits_arg, &bits) < 0) return NULL;
    }
    return hasher_create(type, bits, data);
}

static PyObject* Hasher_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return construct(type, "|OO$p:Hasher", 0, args, kwargs);
}

static PyObject* Hasher_repr(HasherObject* self) {
    return PyUnicode_FromFormat("<tarvelix-%d Hasher object at %p>", (int)self->state.hashbitlen,
                                (void*)self);
}

PyDoc_STRVAR(Hasher_update_doc,
             "update(data, /)\n--\n\n"
             "Add the bytes of data (any contiguous bytes-like object, not str) to the message.\n"
             "Inputs of 2 KiB or more are hashed with the GIL released.");

static PyObject* Hasher_update(HasherObject* self, PyObject* data) {
    Py_buffer view;
    if (get_buffer(data, &view) < 0) return NULL;
    int failed = hasher_add(self, &view, (uint64_t)view.len * 8);
    PyBuffer_Release(&view);
    if (failed) return NULL;
    Py_RETURN_NONE;
}

PyDoc_STRVAR(Hasher_update_bits_doc,
             "update_bits(data, nbits, /)\n--\n\n"
             "Add the first nbits bits of data, read from the high bit of each byte: the way\n"
             "to end a message inside a byte (the unused low bits of the last byte are not\n"
             "hashed). A count of whole bytes is an update like any other; a partial byte\n"
             "ends the message, and update and update_bits raise ValueError after it.\n"
             "nbits must lie between 0 and 8 * len(data).");

static PyObject* Hasher_update_bits(HasherObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "update_bits() takes 2 arguments (%zd given)", nargs);
        return NULL;
    }
    PyObject* count = PyNumber_Index(args[1]);
    if (count == NULL) return NULL;
    int overflow = 0;
    long long nbits = PyLong_AsLongLongAndOverflow(count, &overflow);
    Py_DECREF(count);
    if (nbits == -1 && PyErr_Occurred()) return NULL;

    Py_buffer view;
    if (get_buffer(args[0], &view) < 0) return NULL;
    if (overflow != 0 || nbits < 0 || (unsigned long long)nbits > (uint64_t)view.len * 8) {
        PyErr_Format(PyExc_ValueError, "nbits must lie between 0 and %lld (8 * len(data)), not %R",
                     (long long)view.len * 8, args[1]);
        PyBuffer_Release(&view);
        return NULL;
    }
    int failed = hasher_add(self, &view, (uint64_t)nbits);
    PyBuffer_Release(&view);
    if (failed) return NULL;
    Py_RETURN_NONE;
}

/* The digest of the message so far, from a copy of the record: the object itself carries on.
 * The record is always one tarvelix_init accepted and that update left valid, so
 * tarvelix_final, which refuses only what tarvelix_update would, cannot fail here. */
static Py_ssize_t hasher_final(HasherObject* self, uint8_t digest[TARVELIX_MAX_DIGEST_BYTES]) {
    hasher_lock(self);
    tarvelix_state spent = self->state;
    hasher_unlock(self);
    tarvelix_final(&spent, digest);
    return (Py_ssize_t)TARVELIX_DIGEST_BYTES(spent.hashbitlen);
}

PyDoc_STRVAR(Hasher_digest_doc,
             "digest()\n--\n\n"
             "The digest of the message so far, digest_size bytes. The object is not spent:\n"
             "more can be added and digest called again.");

static PyObject* Hasher_digest(HasherObject* self, PyObject* unused) {
    (void)unused;
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    Py_ssize_t size = hasher_final(self, digest);
    return PyBytes_FromStringAndSize((const char*)digest, size);
}

PyDoc_STRVAR(Hasher_hexdigest_doc,
             "hexdigest()\n--\n\n"
             "The digest of the message so far as lower-case hexadecimal, two digits a byte.");

static PyObject* Hasher_hexdigest(HasherObject* self, PyObject* unused) {
    (void)unused;
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    char text[2 * TARVELIX_MAX_DIGEST_BYTES + 1];
    Py_ssize_t size = hasher_final(self, digest);
    tarvelix_hex(digest, (size_t)size, text, 0);
    return PyUnicode_FromStringAndSize(text, 2 * size);
}

PyDoc_STRVAR(Hasher_copy_doc,
             "copy()\n--\n\n"
             "An independent Hasher holding the same message so far: hash a common prefix\n"
             "once, then continue each copy with its own tail.");

static PyObject* Hasher_copy(HasherObject* self, PyObject* unused) {
    (void)unused;
    HasherObject* copy = hasher_alloc(Py_TYPE((PyObject*)self));
    if (copy == NULL) return NULL;
    hasher_lock(self);
    copy->state = self->state;
    copy->closed = self->closed;
    hasher_unlock(self);
    return (PyObject*)copy;
}

static Py_ssize_t hasher_digest_size(const HasherObject* self) {
    return (Py_ssize_t)TARVELIX_DIGEST_BYTES(self->state.hashbitlen);
}

static PyObject* Hasher_get_name(HasherObject* self, void* unused) {
    (void)unused;
    return PyUnicode_FromFormat("tarvelix-%d", (int)self->state.hashbitlen);
}

static PyObject* Hasher_get_digest_size(HasherObject* self, void* unused) {
    (void)unused;
    return PyLong_FromSsize_t(hasher_digest_size(self));
}

/* The algorithm's block is as long as its digest. */
static PyObject* Hasher_get_block_size(HasherObject* self, void* unused) {
    (void)unused;
    return PyLong_FromSsize_t(hasher_digest_size(self));
}

static PyObject* Hasher_get_bits(HasherObject* self, void* unused) {
    (void)unused;
    return PyLong_FromLong(self->state.hashbitlen);
}

static PyMethodDef Hasher_methods[] = {
    {"update", (PyCFunction)Hasher_update, METH_O, Hasher_update_doc},
    {"update_bits", (PyCFunction)(void (*)(void))Hasher_update_bits, METH_FASTCALL,
     Hasher_update_bits_doc},
    {"digest", (PyCFunction)Hasher_digest, METH_NOARGS, Hasher_digest_doc},
    {"hexdigest", (PyCFunction)Hasher_hexdigest, METH_NOARGS, Hasher_hexdigest_doc},
    {"copy", (PyCFunction)Hasher_copy, METH_NOARGS, Hasher_copy_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Hasher_getset[] = {
    {"name", (getter)Hasher_get_name, NULL, "The algorithm's name, such as 'tarvelix-256'.", NULL},
    {"digest_size", (getter)Hasher_get_digest_size, NULL, "The digest's length in bytes.", NULL},
    {"block_size", (getter)Hasher_get_block_size, NULL,
     "The block's length in bytes: Tarvelix-1's block is as long as its digest.", NULL},
    {"bits", (getter)Hasher_get_bits, NULL, "The digest's length in bits: 224, 256, 384 or 512.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(Hasher_doc,
             "Hasher(bits=256, data=b'', *, usedforsecurity=True)\n--\n\n"
             "One Tarvelix-1 computation of bits bits (224, 256, 384 or 512, or a name of\n"
             "tarvelix.algorithms), with hashlib's interface; data, if given, is the message's\n"
             "first bytes. usedforsecurity is accepted as hashlib accepts it and changes\n"
             "nothing: Tarvelix-1 is never for security, whatever it says. Safe to share\n"
             "between threads: calls on one object take turns.");

static PyType_Slot Hasher_slots[] = {
    {Py_tp_dealloc, SLOT_FUNCTION(Hasher_dealloc)},
    {Py_tp_repr, SLOT_FUNCTION(Hasher_repr)},
    {Py_tp_doc, (void*)Hasher_doc},
    {Py_tp_methods, Hasher_methods},
    {Py_tp_getset, Hasher_getset},
    {Py_tp_new, SLOT_FUNCTION(Hasher_new)},
    {0, NULL},
};

static PyType_Spec Hasher_spec = {
    .name = "tarvelix.Hasher",
    .basicsize = sizeof(HasherObject),
/* Immutable where the flag exists (3.10 on), as the built-in types are: a program that sets
 * tarvelix.Hasher.update would change it for every interpreter's user of the module. */
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
#else
    .flags = Py_TPFLAGS_DEFAULT,
#endif
    .slots = Hasher_slots,
};

/* ---------------------------------------------------------------------------------------------
 * Module functions */

PyDoc_STRVAR(new_doc,
             "new(bits=256, data=b'', *, usedforsecurity=True)\n--\n\n"
             "A new Hasher of bits bits, fed data: bits is 224, 256, 384 or 512, or one of the\n"
             "names of tarvelix.algorithms, as hashlib.new takes a name (ValueError\n"
             "otherwise). usedforsecurity changes nothing: Tarvelix-1 is never for security.");

static PyObject* module_new(PyObject* module, PyObject* args, PyObject* kwargs) {
    return construct(module_state(module)->hasher_type, "|OO$p:new", 0, args, kwargs);
}

#define CONSTRUCTOR(bits)                                                                       \
    PyDoc_STRVAR(tarvelix_##bits##_doc,                                                         \
                 "tarvelix_" #bits                                                              \
                 "(data=b'', *, usedforsecurity=True)\n--\n\n"                                  \
                 "A new Hasher of " #bits                                                       \
                 " bits, fed data. usedforsecurity is accepted as\n"                            \
                 "hashlib accepts it and changes nothing: Tarvelix-1 is never for security.");  \
    static PyObject* tarvelix_##bits(PyObject* module, PyObject* args, PyObject* kwargs) {      \
        return construct(module_state(module)->hasher_type, "|O$p:tarvelix_" #bits, bits, args, \
                         kwargs);                                                               \
    }
CONSTRUCTOR(224)
CONSTRUCTOR(256)
CONSTRUCTOR(384)
CONSTRUCTOR(512)

PyDoc_STRVAR(hash_many_doc,
             "hash_many(bits, messages, *, lengths=None)\n"
             "hash_many(messages, bits=256, *, lengths=None)\n\n"
             "The digests of many whole messages, a list of bytes in the messages' order, each\n"
             "the one a Hasher would give. messages is a sequence (or any iterable) of\n"
             "bytes-like objects; or, with lengths (an iterable of ints, or an array of C\n"
             "integers such as a NumPy array, read in place),\n"
             "one bytes-like object holding the messages end to end, lengths[i] bytes each,\n"
             "which must add up to its length. The messages are hashed side by side in the\n"
             "library's SIMD lanes, with the GIL released (from 2 KiB in all); it pays most\n"
             "for many short messages. bits comes first, as new() takes it; the order of\n"
             "earlier releases, messages first, works too.");

/* The messages as the core takes them: pointers and lengths, and the buffers held while the
 * core reads them. A bytes object is read in place, without a buffer request: it cannot
 * change, and the call's own sequence of the messages keeps it alive. */
typedef struct {
    Py_ssize_t count;
    const uint8_t** pointers;
    size_t* lengths;
    Py_buffer* views; /* made at the first message that is not bytes */
    Py_ssize_t held;
    size_t total;
} Messages;

static void messages_release(Messages* m) {
    for (Py_ssize_t i = 0; i < m->held; ++i)
        PyBuffer_Release(&m->views[i]);
    PyMem_Free(m->views);
    PyMem_Free(m->pointers);
    PyMem_Free(m->lengths);
}

static int messages_alloc(Messages* m, Py_ssize_t count) {
    memset(m, 0, sizeof *m);
    m->count = count;
    size_t slots = count > 0 ? (size_t)count : 1;
    m->pointers = PyMem_Malloc(slots * sizeof *m->pointers);
    m->lengths = PyMem_Malloc(slots * sizeof *m->lengths);
    if (m->pointers == NULL || m->lengths == NULL) {
        messages_release(m);
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static int messages_add(Messages* m, Py_ssize_t i, PyObject* item) {
    /* bytes itself (a subclass takes the buffer request): one call for its address and size
     * on the stable ABI, where the macros are not. */
    if (Py_TYPE(item) == &PyBytes_Type) {
        char* bytes;
        Py_ssize_t size;
#ifdef Py_LIMITED_API
        PyBytes_AsStringAndSize(item, &bytes, &size);
#else
        bytes = PyBytes_AS_STRING(item);
        size = PyBytes_GET_SIZE(item);
#endif
        m->pointers[i] = (const uint8_t*)bytes;
        m->lengths[i] = (size_t)size;
    } else {
        if (m->views == NULL) {
            m->views = PyMem_Malloc((size_t)m->count * sizeof *m->views);
            if (m->views == NULL) {
                PyErr_NoMemory();
                return -1;
            }
        }
        Py_buffer* view = &m->views[m->held];
        if (get_buffer(item, view) < 0) return -1;
        ++m->held;
        m->pointers[i] = (const uint8_t*)view->buf;
        m->lengths[i] = (size_t)view->len;
    }
    m->total += m->lengths[i];
    return 0;
}

/* The items of a caller's iterable in a sequence that no one else can change: its tuple, a
 * tuple copied from its list, or a new list of what it yields. The result holds a reference to
 * each item for as long as the call keeps it, so neither another thread emptying the caller's
 * list while the GIL is released, nor an item's own code (a message's __buffer__, a length's
 * __index__) emptying it during the walk, can free an item the call still reads. */
static PyObject* owned_items(PyObject* iterable, const char* not_iterable) {
    PyObject* items = PySequence_Fast(iterable, not_iterable);
    if (items == iterable && PyList_Check(items)) {
        PyObject* copy = PyList_AsTuple(items);
        Py_DECREF(items);
        return copy;
    }
    return items;
}

static Py_ssize_t owned_size(PyObject* items) {
    return PyList_Check(items) ? PyList_Size(items) : PyTuple_Size(items);
}

/* Item i of what owned_items returned, a borrowed reference. */
static PyObject* owned_item(PyObject* items, Py_ssize_t i) {
#ifdef Py_LIMITED_API
    return PyList_Check(items) ? PyList_GetItem(items, i) : PyTuple_GetItem(items, i);
#else
    return PyList_Check(items) ? PyList_GET_ITEM(items, i) : PyTuple_GET_ITEM(items, i);
#endif
}

/* The messages of what owned_items returned, each taken once, with no Python call per message
 * beyond a buffer request for those that are not bytes. */
static int messages_from_sequence(Messages* m, PyObject* items) {
    if (messages_alloc(m, owned_size(items)) < 0) return -1;
    for (Py_ssize_t i = 0; i < m->count; ++i) {
        PyObject* item = owned_item(items, i);
        if (messages_add(m, i, item) < 0) {
            messages_release(m);
            return -1;
        }
    }
    return 0;
}

/* The lengths of the messages in one buffer: an iterable of ints, or an array of C integers in the
 * machine's order (array.array, a NumPy array), read in place without a Python object per length.
 */
typedef struct {
    PyObject* sequence; /* from owned_items, or NULL for an array */
    Py_buffer array;
    char kind; /* the array's struct-module code */
    Py_ssize_t count;
} Lengths;

static const char kIntegerCodes[] = "bBhHiIlLqQnN";

/* The array's format as one integer code in native order ("i" or "@i"), or 0. */
static char integer_code(const Py_buffer* view) {
    const char* format = view->format == NULL ? "B" : view->format;
    if (format[0] == '@') ++format;
    if (format[0] == '\0' || format[1] != '\0' || strchr(kIntegerCodes, format[0]) == NULL)
        return 0;
    return format[0];
}

static int lengths_get(Lengths* l, PyObject* lengths) {
    memset(l, 0, sizeof *l);
    if (PyObject_CheckBuffer(lengths) && !PyUnicode_Check(lengths)) {
        if (PyObject_GetBuffer(lengths, &l->array, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0)
            return -1;
        l->kind = integer_code(&l->array);
        if (l->kind == 0 || l->array.ndim > 1) {
            PyErr_Format(PyExc_TypeError,
                         "lengths as an array must be one dimension of integers in the "
                         "machine's order, not format '%s'",
                         l->array.format == NULL ? "B" : l->array.format);
            PyBuffer_Release(&l->array);
            return -1;
        }
        l->count = l->array.len / l->array.itemsize;
        return 0;
    }
    l->sequence = owned_items(lengths, "lengths must be an iterable of ints or an array");
    if (l->sequence == NULL) return -1;
    l->count = owned_size(l->sequence);
    return l->count < 0 ? -1 : 0;
}

static void lengths_release(Lengths* l) {
    if (l->sequence != NULL)
        Py_DECREF(l->sequence);
    else
        PyBuffer_Release(&l->array);
}

/* Length i, or -1 with an error set. A negative length is returned as it is, for the caller's
 * message; an unsigned one past what a Py_ssize_t holds raises OverflowError. */
static Py_ssize_t lengths_at(const Lengths* l, Py_ssize_t i, int* failed) {
    *failed = 0;
    if (l->sequence != NULL) {
        Py_ssize_t size = PyNumber_AsSsize_t(owned_item(l->sequence, i), PyExc_OverflowError);
        *failed = size == -1 && PyErr_Occurred();
        return size;
    }
    const char* at = (const char*)l->array.buf + i * l->array.itemsize;
    long long value;
    unsigned long long unsigned_value;
    const int is_signed = l->kind >= 'a';
    switch (l->array.itemsize) {
        case 1: {
            uint8_t v;
            memcpy(&v, at, 1);
            value = is_signed ? (long long)(int8_t)v : (long long)v;
            unsigned_value = v;
            break;
        }
        case 2: {
            uint16_t v;
            memcpy(&v, at, 2);
            value = is_signed ? (long long)(int16_t)v : (long long)v;
            unsigned_value = v;
            break;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, at, 4);
            value = is_signed ? (long long)(int32_t)v : (long long)v;
            unsigned_value = v;
            break;
        }
        default: {
            uint64_t v;
            memcpy(&v, at, 8);
            value = (long long)v;
            unsigned_value = v;
            break;
        }
    }
    if (!is_signed && unsigned_value > (unsigned long long)PY_SSIZE_T_MAX) {
        PyErr_Format(PyExc_OverflowError, "lengths[%zd] = %llu is too large", i, unsigned_value);
        *failed = 1;
        return -1;
    }
    return (Py_ssize_t)(is_signed ? value : (long long)unsigned_value);
}

/* The messages lying end to end in one buffer, lengths[i] bytes each. */
static int messages_from_buffer(Messages* m, PyObject* data, PyObject* lengths) {
    Lengths sizes;
    if (lengths_get(&sizes, lengths) < 0) return -1;
    if (messages_alloc(m, sizes.count) < 0) {
        lengths_release(&sizes);
        return -1;
    }
    m->views = PyMem_Malloc(sizeof *m->views);
    if (m->views == NULL || get_buffer(data, m->views) < 0) {
        if (m->views == NULL) PyErr_NoMemory();
        lengths_release(&sizes);
        messages_release(m);
        return -1;
    }
    m->held = 1;
    const uint8_t* start = (const uint8_t*)m->views->buf;
    const size_t available = (size_t)m->views->len;
    for (Py_ssize_t i = 0; i < sizes.count; ++i) {
        int failed;
        Py_ssize_t size = lengths_at(&sizes, i, &failed);
        if (failed) goto fail;
        if (size < 0 || (size_t)size > available - m->total) {
            PyErr_Format(PyExc_ValueError,
                         "lengths[%zd] = %zd lies outside the buffer (%zu bytes, %zu used by the "
                         "messages before it)",
                         i, size, available, m->total);
            goto fail;
        }
        m->pointers[i] = start + m->total;
        m->lengths[i] = (size_t)size;
        m->total += (size_t)size;
    }
    if (m->total != available) {
        PyErr_Format(PyExc_ValueError,
                     "the lengths add up to %zu bytes, but the buffer holds %zu: the messages "
                     "must fill it end to end",
                     m->total, available);
        goto fail;
    }
    lengths_release(&sizes);
    return 0;
fail:
    lengths_release(&sizes);
    messages_release(m);
    return -1;
}

static PyObject* digests_list(const uint8_t* digests, Py_ssize_t count, size_t size) {
    PyObject* result = PyList_New(count);
    if (result == NULL) return NULL;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* digest =
            PyBytes_FromStringAndSize((const char*)digests + (size_t)i * size, (Py_ssize_t)size);
        if (digest == NULL) {
            Py_DECREF(result);
            return NULL;
        }
        PyList_SetItem(result, i, digest);
    }
    return result;
}

/* Whether hash_many's first argument, followed by another, is a digest length (bits first, as
 * new and the other bindings take it) rather than the messages: an int or a str, which are
 * never messages, or an integer of another type that is no buffer (a NumPy array has
 * __index__ too). Alone, it is the messages, and refused as such if it is one of these. */
static int is_digest_length(PyObject* arg) {
    return PyLong_Check(arg) || PyUnicode_Check(arg) ||
           (PyIndex_Check(arg) && !PyObject_CheckBuffer(arg));
}

static PyObject* module_hash_many(PyObject* module, PyObject* args, PyObject* kwargs) {
    (void)module;
    static char* keywords[] = {"", "", "messages", "bits", "lengths", NULL};
    PyObject* first = NULL;
    PyObject* second = NULL;
    PyObject* iterable = NULL;
    PyObject* bits_arg = NULL;
    PyObject* lengths = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$OOO:hash_many", keywords, &first, &second,
                                     &iterable, &bits_arg, &lengths))
        return NULL;
    /* hash_many(bits, messages) or, as before, hash_many(messages, bits). */
    PyObject* positional_bits = first;
    PyObject* positional_messages = second;
    if (first != NULL && ((second == NULL && iterable == NULL) || !is_digest_length(first))) {
        positional_bits = second;
        positional_messages = first;
    }
    if (positional_messages != NULL && iterable != NULL) {
        PyErr_SetString(PyExc_TypeError, "hash_many() got multiple values for argument 'messages'");
        return NULL;
    }
    if (positional_bits != NULL && bits_arg != NULL) {
        PyErr_SetString(PyExc_TypeError, "hash_many() got multiple values for argument 'bits'");
        return NULL;
    }
    if (iterable == NULL) iterable = positional_messages;
    if (bits_arg == NULL) bits_arg = positional_bits;
    if (iterable == NULL) {
        PyErr_SetString(PyExc_TypeError,
                        "hash_many() missing the messages: hash_many(bits, "
                        "messages) or hash_many(messages, bits)");
        return NULL;
    }
    int bits = 256;
    if (bits_arg != NULL && get_bits(bits_arg, &bits) < 0) return NULL;

    Messages m;
    PyObject* sequence = NULL;
    if (lengths != Py_None) {
        if (messages_from_buffer(&m, iterable, lengths) < 0) return NULL;
    } else {
        if (PyUnicode_Check(iterable) || PyObject_CheckBuffer(iterable)) {
            PyErr_SetString(PyExc_TypeError,
                            "hash_many takes a sequence of messages, not one message (give "
                            "lengths= to hash the messages lying end to end in it)");
            return NULL;
        }
        sequence = owned_items(iterable, "hash_many takes a sequence of messages");
        if (sequence == NULL) return NULL;
        if (messages_from_sequence(&m, sequence) < 0) {
            Py_DECREF(sequence);
            return NULL;
        }
    }

    const size_t size = TARVELIX_DIGEST_BYTES((size_t)bits);
    uint8_t* digests = PyMem_Malloc(m.count > 0 ? (size_t)m.count * size : 1);
    PyObject* result = NULL;
    if (digests == NULL) {
        PyErr_NoMemory();
    } else {
        int status;
        if (m.total >= GIL_MINSIZE) {
            Py_BEGIN_ALLOW_THREADS
            status = tarvelix_hash_many(bits, m.pointers, m.lengths, (size_t)m.count, digests);
            Py_END_ALLOW_THREADS
        } else {
            status = tarvelix_hash_many(bits, m.pointers, m.lengths, (size_t)m.count, digests);
        }
        if (status == TARVELIX_SUCCESS)
            result = digests_list(digests, m.count, size);
        else
            PyErr_Format(PyExc_SystemError, "tarvelix_hash_many refused the messages (%d)", status);
        PyMem_Free(digests);
    }
    messages_release(&m);
    Py_XDECREF(sequence);
    return result;
}

static PyMethodDef module_methods[] = {
    {"new", (PyCFunction)(void (*)(void))module_new, METH_VARARGS | METH_KEYWORDS, new_doc},
    {"tarvelix_224", (PyCFunction)(void (*)(void))tarvelix_224, METH_VARARGS | METH_KEYWORDS,
     tarvelix_224_doc},
    {"tarvelix_256", (PyCFunction)(void (*)(void))tarvelix_256, METH_VARARGS | METH_KEYWORDS,
     tarvelix_256_doc},
    {"tarvelix_384", (PyCFunction)(void (*)(void))tarvelix_384, METH_VARARGS | METH_KEYWORDS,
     tarvelix_384_doc},
    {"tarvelix_512", (PyCFunction)(void (*)(void))tarvelix_512, METH_VARARGS | METH_KEYWORDS,
     tarvelix_512_doc},
    {"hash_many", (PyCFunction)(void (*)(void))module_hash_many, METH_VARARGS | METH_KEYWORDS,
     hash_many_doc},
    {NULL, NULL, 0, NULL},
};

/* ---------------------------------------------------------------------------------------------
 * The module, made in phases: the definition first, then module_exec on each new module. */

static int module_exec(PyObject* module) {
    ModuleState* state = module_state(module);
    state->hasher_type = (PyTypeObject*)PyType_FromSpec(&Hasher_spec);
    if (state->hasher_type == NULL) return -1;
    /* PyModule_AddObject takes the reference it is given only when it succeeds. */
    Py_INCREF((PyObject*)state->hasher_type);
    if (PyModule_AddObject(module, "Hasher", (PyObject*)state->hasher_type) < 0) {
        Py_DECREF((PyObject*)state->hasher_type);
        return -1;
    }
    return 0;
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(module_state(module)->hasher_type);
    return 0;
}

static int module_clear(PyObject* module) {
    Py_CLEAR(module_state(module)->hasher_type);
    return 0;
}

static void module_free(void* module) {
    module_clear((PyObject*)module);
}

/* The module keeps no state outside each module object and the core none but its dispatch
 * choice, made once and safely from any thread: a subinterpreter with a GIL of its own may load
 * it. The slot exists from 3.12, and on the stable ABI only when built for 3.12 or later. */
static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, SLOT_FUNCTION(module_exec)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "tarvelix._tarvelix",
    .m_doc = "The compiled half of the tarvelix package; import tarvelix instead.",
    .m_size = sizeof(ModuleState),
    .m_methods = module_methods,
    .m_slots = module_slots,
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

/* The one name the extension exports (the build's version script hides the rest, the core's
 * names included). 3.8's PyMODINIT_FUNC does not mark it visible itself, so a build with
 * hidden visibility would leave the interpreter nothing to find. */
__attribute__((visibility("default"))) PyMODINIT_FUNC PyInit__tarvelix(void) {
    return PyModuleDef_Init(&module_def);
}
