// SPDX-License-Identifier: MIT
/* tarvelix._tarvelix: the Tarvelix-1 hash for Python, over the library's C interface alone.
 *
 * One Hasher object holds one tarvelix_state. Inputs of GIL_MINSIZE bytes or more are hashed
 * with the GIL released, under a lock of the object's own, so that threads hashing different
 * objects run side by side and threads sharing one object take turns whole calls at a time. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "tarvelix.h"

/* Below this many bytes, releasing the GIL and taking it back costs more than the hashing
 * (hashlib draws the line at the same place). */
#define GIL_MINSIZE 2048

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

/* The digest length from a Python object: an int, and one of the four lengths. */
static int get_bits(PyObject* arg, int* bits) {
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(arg, &overflow);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (overflow != 0 || (value != 224 && value != 256 && value != 384 && value != 512)) {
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
    /* update_bits gave the message's last bits: nothing may be added after them. */
    int closed;
    /* Made by the first update that releases the GIL; until then the GIL alone keeps calls on
     * the object apart, since no call on it ever runs without the GIL. */
    PyThread_type_lock lock;
} HasherObject;

static PyTypeObject Hasher_Type;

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

/* Adds the first nbits bits of view to the message, with the GIL released for large inputs;
 * refuses anything after update_bits. closes says whether this call is update_bits. */
static int hasher_add(HasherObject* self, Py_buffer* view, uint64_t nbits, int closes) {
    if (self->lock == NULL && view->len >= GIL_MINSIZE) {
        /* Made while holding the GIL, before anyone could hash without it. If none can be
         * made, the object simply keeps the GIL while it hashes. */
        self->lock = PyThread_allocate_lock();
    }
    hasher_lock(self);
    if (self->closed) {
        hasher_unlock(self);
        PyErr_SetString(PyExc_ValueError,
                        "update_bits gave the message's last bits: nothing can follow them");
        return -1;
    }
    int result = TARVELIX_SUCCESS;
    /* Nothing to add for no bits; an empty buffer may have no address, which the core refuses. */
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
    if (closes) self->closed = 1;
    hasher_unlock(self);
    if (result != TARVELIX_SUCCESS) {
        PyErr_Format(PyExc_SystemError, "tarvelix_update refused the data (%d)", result);
        return -1;
    }
    return 0;
}

static HasherObject* hasher_create(int bits, PyObject* data) {
    HasherObject* self = PyObject_New(HasherObject, &Hasher_Type);
    if (self == NULL) return NULL;
    self->closed = 0;
    self->lock = NULL;
    tarvelix_init(&self->state, bits);
    if (data != NULL) {
        Py_buffer view;
        if (get_buffer(data, &view) < 0) {
            Py_DECREF(self);
            return NULL;
        }
        int failed = hasher_add(self, &view, (uint64_t)view.len * 8, 0);
        PyBuffer_Release(&view);
        if (failed) {
            Py_DECREF(self);
            return NULL;
        }
    }
    return self;
}

static void Hasher_dealloc(HasherObject* self) {
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    PyObject_Free(self);
}

static PyObject* Hasher_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    static char* keywords[] = {"bits", "data", NULL};
    PyObject* bits_arg = NULL;
    PyObject* data = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:Hasher", keywords, &bits_arg, &data))
        return NULL;
    int bits = 256;
    if (bits_arg != NULL && get_bits(bits_arg, &bits) < 0) return NULL;
    return (PyObject*)hasher_create(bits, data);
}

PyDoc_STRVAR(Hasher_update_doc,
             "update(data, /)\n--\n\n"
             "Add the bytes of data (any contiguous bytes-like object, not str) to the message.\n"
             "Inputs of 2 KiB or more are hashed with the GIL released.");

static PyObject* Hasher_update(HasherObject* self, PyObject* data) {
    Py_buffer view;
    if (get_buffer(data, &view) < 0) return NULL;
    int failed = hasher_add(self, &view, (uint64_t)view.len * 8, 0);
    PyBuffer_Release(&view);
    if (failed) return NULL;
    Py_RETURN_NONE;
}

PyDoc_STRVAR(Hasher_update_bits_doc,
             "update_bits(data, nbits, /)\n--\n\n"
             "Add the first nbits bits of data, read from the high bit of each byte: the way\n"
             "to end a message inside a byte (the unused low bits of the last byte are not\n"
             "hashed). These are the message's last bits: update and update_bits raise\n"
             "ValueError afterwards. nbits must lie between 0 and 8 * len(data).");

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
    int failed = hasher_add(self, &view, (uint64_t)nbits, 1);
    PyBuffer_Release(&view);
    if (failed) return NULL;
    Py_RETURN_NONE;
}

/* The digest of the message so far, from a copy of the record: the object itself carries on. */
static int hasher_final(HasherObject* self, uint8_t digest[TARVELIX_MAX_DIGEST_BYTES]) {
    hasher_lock(self);
    tarvelix_state spent = self->state;
    hasher_unlock(self);
    return tarvelix_final(&spent, digest) == TARVELIX_SUCCESS ? 0 : -1;
}

static Py_ssize_t hasher_digest_size(const HasherObject* self) {
    return (Py_ssize_t)TARVELIX_DIGEST_BYTES(self->state.hashbitlen);
}

PyDoc_STRVAR(Hasher_digest_doc,
             "digest()\n--\n\n"
             "The digest of the message so far, digest_size bytes. The object is not spent:\n"
             "more can be added and digest called again.");

static PyObject* Hasher_digest(HasherObject* self, PyObject* unused) {
    (void)unused;
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    if (hasher_final(self, digest) < 0) return PyErr_Format(PyExc_SystemError, "tarvelix_final");
    return PyBytes_FromStringAndSize((const char*)digest, hasher_digest_size(self));
}

PyDoc_STRVAR(Hasher_hexdigest_doc,
             "hexdigest()\n--\n\n"
             "The digest of the message so far as lower-case hexadecimal, two digits a byte.");

static PyObject* Hasher_hexdigest(HasherObject* self, PyObject* unused) {
    (void)unused;
    static const char digits[] = "0123456789abcdef";
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    char text[2 * TARVELIX_MAX_DIGEST_BYTES];
    if (hasher_final(self, digest) < 0) return PyErr_Format(PyExc_SystemError, "tarvelix_final");
    Py_ssize_t size = hasher_digest_size(self);
    for (Py_ssize_t i = 0; i < size; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0xF];
    }
    return PyUnicode_FromStringAndSize(text, 2 * size);
}

PyDoc_STRVAR(Hasher_copy_doc,
             "copy()\n--\n\n"
             "An independent Hasher holding the same message so far: hash a common prefix\n"
             "once, then continue each copy with its own tail.");

static PyObject* Hasher_copy(HasherObject* self, PyObject* unused) {
    (void)unused;
    HasherObject* copy = PyObject_New(HasherObject, &Hasher_Type);
    if (copy == NULL) return NULL;
    copy->lock = NULL;
    hasher_lock(self);
    copy->state = self->state;
    copy->closed = self->closed;
    hasher_unlock(self);
    return (PyObject*)copy;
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
             "Hasher(bits=256, data=b'')\n--\n\n"
             "One Tarvelix-1 computation of bits bits (224, 256, 384 or 512), with hashlib's\n"
             "interface; data, if given, is the message's first bytes. Safe to share between\n"
             "threads: calls on one object take turns.");

static PyTypeObject Hasher_Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarvelix.Hasher",
    .tp_basicsize = sizeof(HasherObject),
    .tp_dealloc = (destructor)Hasher_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Hasher_doc,
    .tp_methods = Hasher_methods,
    .tp_getset = Hasher_getset,
    .tp_new = Hasher_new,
};

/* ---------------------------------------------------------------------------------------------
 * Module functions */

PyDoc_STRVAR(new_doc,
             "new(bits=256, data=b'')\n--\n\n"
             "A new Hasher of bits bits (224, 256, 384 or 512; ValueError otherwise), fed data.");

static PyObject* module_new(PyObject* module, PyObject* args, PyObject* kwargs) {
    (void)module;
    return Hasher_new(&Hasher_Type, args, kwargs);
}

static PyObject* constructor(int bits, const char* format, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", NULL};
    PyObject* data = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &data)) return NULL;
    return (PyObject*)hasher_create(bits, data);
}

#define CONSTRUCTOR(bits)                                                                  \
    PyDoc_STRVAR(tarvelix_##bits##_doc, "tarvelix_" #bits                                  \
                                        "(data=b'')\n--\n\n"                               \
                                        "A new Hasher of " #bits " bits, fed data.");      \
    static PyObject* tarvelix_##bits(PyObject* module, PyObject* args, PyObject* kwargs) { \
        (void)module;                                                                      \
        return constructor(bits, "|O:tarvelix_" #bits, args, kwargs);                      \
    }
CONSTRUCTOR(224)
CONSTRUCTOR(256)
CONSTRUCTOR(384)
CONSTRUCTOR(512)

PyDoc_STRVAR(hash_many_doc,
             "hash_many(messages, bits=256)\n--\n\n"
             "The digests of many whole messages, a list of bytes in the messages' order, each\n"
             "the one a Hasher would give. messages is a sequence (or any iterable) of\n"
             "bytes-like objects; they are hashed side by side in the library's SIMD lanes,\n"
             "with the GIL released (from 2 KiB in all); it pays most for many short messages.");

/* The buffers of the messages, held while the core reads them. */
typedef struct {
    Py_ssize_t count;
    Py_buffer* views;
    const uint8_t** pointers;
    size_t* lengths;
} Messages;

static void messages_release(Messages* m, Py_ssize_t held) {
    for (Py_ssize_t i = 0; i < held; ++i)
        PyBuffer_Release(&m->views[i]);
    PyMem_Free(m->views);
    PyMem_Free(m->pointers);
    PyMem_Free(m->lengths);
}

static int messages_get(Messages* m, PyObject* sequence, size_t* total) {
    m->count = PySequence_Fast_GET_SIZE(sequence);
    m->views = PyMem_New(Py_buffer, (size_t)m->count);
    m->pointers = PyMem_New(const uint8_t*, (size_t)m->count);
    m->lengths = PyMem_New(size_t, (size_t)m->count);
    if (m->count > 0 && (m->views == NULL || m->pointers == NULL || m->lengths == NULL)) {
        messages_release(m, 0);
        PyErr_NoMemory();
        return -1;
    }
    *total = 0;
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    for (Py_ssize_t i = 0; i < m->count; ++i) {
        if (get_buffer(items[i], &m->views[i]) < 0) {
            messages_release(m, i);
            return -1;
        }
        m->pointers[i] = (const uint8_t*)m->views[i].buf;
        m->lengths[i] = (size_t)m->views[i].len;
        *total += m->lengths[i];
    }
    return 0;
}

static PyObject* module_hash_many(PyObject* module, PyObject* args, PyObject* kwargs) {
    (void)module;
    static char* keywords[] = {"messages", "bits", NULL};
    PyObject* iterable = NULL;
    PyObject* bits_arg = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:hash_many", keywords, &iterable, &bits_arg))
        return NULL;
    int bits = 256;
    if (bits_arg != NULL && get_bits(bits_arg, &bits) < 0) return NULL;
    if (PyUnicode_Check(iterable) || PyObject_CheckBuffer(iterable)) {
        PyErr_SetString(PyExc_TypeError, "hash_many takes a sequence of messages, not one message");
        return NULL;
    }
    /* A list or tuple as it is, anything else copied into a list; either way the references it
     * holds keep the messages alive while the GIL is released. */
    PyObject* sequence = PySequence_Fast(iterable, "hash_many takes a sequence of messages");
    if (sequence == NULL) return NULL;

    Messages m;
    size_t total = 0;
    if (messages_get(&m, sequence, &total) < 0) {
        Py_DECREF(sequence);
        return NULL;
    }
    const size_t size = TARVELIX_DIGEST_BYTES((size_t)bits);
    uint8_t* digests = PyMem_Malloc(m.count > 0 ? (size_t)m.count * size : 1);
    PyObject* result = NULL;
    if (digests == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    int status;
    if (total >= GIL_MINSIZE) {
        Py_BEGIN_ALLOW_THREADS
        status = tarvelix_hash_many(bits, m.pointers, m.lengths, (size_t)m.count, digests);
        Py_END_ALLOW_THREADS
    } else {
        status = tarvelix_hash_many(bits, m.pointers, m.lengths, (size_t)m.count, digests);
    }
    if (status != TARVELIX_SUCCESS) {
        PyErr_Format(PyExc_SystemError, "tarvelix_hash_many refused the messages (%d)", status);
        goto done;
    }
    result = PyList_New(m.count);
    if (result == NULL) goto done;
    for (Py_ssize_t i = 0; i < m.count; ++i) {
        PyObject* digest =
            PyBytes_FromStringAndSize((const char*)digests + (size_t)i * size, (Py_ssize_t)size);
        if (digest == NULL) {
            Py_CLEAR(result);
            goto done;
        }
        PyList_SET_ITEM(result, i, digest);
    }
done:
    PyMem_Free(digests);
    messages_release(&m, m.count);
    Py_DECREF(sequence);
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

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "tarvelix._tarvelix",
    .m_doc = "The compiled half of the tarvelix package; import tarvelix instead.",
    .m_size = -1,
    .m_methods = module_methods,
};

PyMODINIT_FUNC PyInit__tarvelix(void) {
    if (PyType_Ready(&Hasher_Type) < 0) return NULL;
    PyObject* module = PyModule_Create(&module_def);
    if (module == NULL) return NULL;
    Py_INCREF(&Hasher_Type);
    if (PyModule_AddObject(module, "Hasher", (PyObject*)&Hasher_Type) < 0) {
        Py_DECREF(&Hasher_Type);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
