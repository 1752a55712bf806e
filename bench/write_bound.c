/* The write bound: how fast this machine puts a set of files into one folder the way a durable
 * writer must. Every file is read into memory first (not timed); then each round writes every
 * one to a new temporary file in the output folder (write, then fsync), on several threads, and
 * once all are on the disk renames each over its name, in order. Timed: from the first open to
 * the last rename. Nothing is rendered: what is left is the system's share of writing the same
 * bytes (copying them into the page cache, allocating blocks, putting them on the disk).
 *
 * Each round tries every shape given: a file to a thread (pieces of 0 bytes), or each file cut
 * into pieces of that many bytes written with pwrite at their offsets, any thread taking the
 * next piece (the last piece of a file written is followed by its fsync); with -s through the
 * page cache, with -S past it (O_DIRECT, in writes of 2 MiB; a file's last bytes short of a
 * 4 KiB block go through the page cache). It prints one JSON line: per shape the least wall and
 * CPU seconds over the rounds, and the best shape's figures.
 *
 * A shape tried after another in the same process finds the pages the other's files held just
 * freed: on a machine where a page the kernel has not used lately costs much to set up (a
 * virtual machine that hands free memory back to its host) the later shape is the faster for
 * it, and so is a shape run in a process of its own right after another's. To set shapes side by
 * side as a first write meets them, give one shape per run, each after an idle pause long enough
 * for the kernel to hand the freed memory back (scale_bound.py's settle).
 *
 * usage: write_bound [-t THREADS] [-r ROUNDS] [-s PIECE_BYTES]... [-S PIECE_BYTES]... -d DIR FILE...
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_SHAPES 16

struct source {
    const char* name; /* the base name, the same in the output folder */
    char* data;
    size_t size;
};

struct target {
    char temporary[4096];
    char final[4096];
    int fd;
    int buffered_fd; /* for a direct shape: the file's last bytes, short of a block */
    atomic_size_t pieces_left;
};

#define DIRECT_ALIGN 4096
#define DIRECT_WRITE ((size_t)2 << 20)

struct piece {
    size_t file;
    size_t offset;
    size_t size;
};

struct job {
    struct source* sources;
    struct target* targets;
    size_t count;
    struct piece* pieces;
    size_t piece_count;
    atomic_size_t next;
    atomic_int failed;
    int direct;
};

static void die(const char* what, const char* path) {
    fprintf(stderr, "write_bound: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static double now(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double process_cpu(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec * 1e-6;
}

static void read_source(struct source* source, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open", path);
    struct stat st;
    if (fstat(fd, &st) != 0) die("cannot stat", path);
    source->size = (size_t)st.st_size;
    /* Aligned for direct writes. */
    void* data = NULL;
    if (posix_memalign(&data, DIRECT_ALIGN, source->size ? source->size : 1) != 0) die("out of memory for", path);
    source->data = data;
    size_t done = 0;
    while (done < source->size) {
        ssize_t n = read(fd, source->data + done, source->size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("cannot read", path);
        done += (size_t)n;
    }
    close(fd);
    const char* slash = strrchr(path, '/');
    source->name = slash ? slash + 1 : path;
}

/* The file's temporary is opened by whichever piece comes first: the opens are spread over the
 * threads as a writer's would be. */
static pthread_mutex_t open_lock = PTHREAD_MUTEX_INITIALIZER;

static int target_fd(struct target* target, int direct) {
    pthread_mutex_lock(&open_lock);
    if (target->fd < 0) {
        target->fd = open(target->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (direct ? O_DIRECT : 0), 0666);
        if (target->fd < 0) die("cannot create", target->temporary);
        if (direct) {
            target->buffered_fd = open(target->temporary, O_WRONLY | O_CLOEXEC);
            if (target->buffered_fd < 0) die("cannot open", target->temporary);
        }
    }
    int fd = target->fd;
    pthread_mutex_unlock(&open_lock);
    return fd;
}

static void write_at(int fd, const char* data, size_t size, size_t offset, const char* path) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("cannot write", path);
        done += (size_t)n;
    }
}

static void* worker(void* arg) {
    struct job* job = arg;
    for (;;) {
        size_t at = atomic_fetch_add(&job->next, 1);
        if (at >= job->piece_count) return NULL;
        const struct piece* piece = &job->pieces[at];
        struct target* target = &job->targets[piece->file];
        const char* data = job->sources[piece->file].data + piece->offset;
        int fd = target_fd(target, job->direct);
        if (!job->direct) {
            write_at(fd, data, piece->size, piece->offset, target->temporary);
        } else {
            /* Pieces start on block edges; only a file's last piece may end short of one. */
            size_t aligned = piece->size / DIRECT_ALIGN * DIRECT_ALIGN;
            for (size_t at = 0; at < aligned; at += DIRECT_WRITE) {
                size_t size = aligned - at < DIRECT_WRITE ? aligned - at : DIRECT_WRITE;
                write_at(fd, data + at, size, piece->offset + at, target->temporary);
            }
            write_at(target->buffered_fd, data + aligned, piece->size - aligned, piece->offset + aligned,
                     target->temporary);
        }
        if (atomic_fetch_sub(&target->pieces_left, 1) == 1) {
            if (fsync(fd) != 0) die("cannot flush", target->temporary);
            if (close(fd) != 0) die("cannot close", target->temporary);
            if (target->buffered_fd >= 0 && close(target->buffered_fd) != 0) die("cannot close", target->temporary);
        }
    }
}

/* One round of one shape into dir; the wall and CPU seconds. */
/* How a round writes the files: pieces of piece_bytes (0: a file to a thread), past the page
 * cache or through it. */
struct shape {
    size_t piece_bytes;
    int direct;
};

static void run_round(struct source* sources, size_t count, const char* dir, struct shape shape, int threads,
                      int round, double* wall, double* cpu) {
    const size_t piece_bytes = shape.piece_bytes;
    const int direct = shape.direct;
    struct target* targets = calloc(count, sizeof *targets);
    size_t piece_count = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t n = piece_bytes == 0 ? 1 : (sources[i].size + piece_bytes - 1) / piece_bytes;
        piece_count += n ? n : 1;
    }
    struct piece* pieces = calloc(piece_count, sizeof *pieces);
    /* Pieces in file order, the largest file first: it takes longest. */
    size_t* order = calloc(count, sizeof *order);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = i; j > 0 && sources[order[j]].size > sources[order[j - 1]].size; --j) {
            size_t t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
        size_t i = order[k];
        size_t n = 0;
        size_t offset = 0;
        do {
            size_t size = sources[i].size - offset;
            if (piece_bytes != 0 && size > piece_bytes) size = piece_bytes;
            pieces[at++] = (struct piece){i, offset, size};
            offset += size;
            ++n;
        } while (offset < sources[i].size);
        targets[i].fd = -1;
        targets[i].buffered_fd = -1;
        atomic_init(&targets[i].pieces_left, n);
        snprintf(targets[i].temporary, sizeof targets[i].temporary, "%s/.%s.tmp-%d-%d", dir, sources[i].name,
                 (int)getpid(), round);
        snprintf(targets[i].final, sizeof targets[i].final, "%s/%s", dir, sources[i].name);
    }
    struct job job = {sources, targets, count, pieces, piece_count, 0, 0, direct};
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    const double wall0 = now(CLOCK_MONOTONIC);
    const double cpu0 = process_cpu();
    for (int t = 1; t < threads; ++t) pthread_create(&ids[t], NULL, worker, &job);
    worker(&job);
    for (int t = 1; t < threads; ++t) pthread_join(ids[t], NULL);
    for (size_t i = 0; i < count; ++i) {
        if (rename(targets[i].temporary, targets[i].final) != 0) die("cannot rename", targets[i].temporary);
    }
    *wall = now(CLOCK_MONOTONIC) - wall0;
    *cpu = process_cpu() - cpu0;
    for (size_t i = 0; i < count; ++i) unlink(targets[i].final);
    free(ids);
    free(order);
    free(pieces);
    free(targets);
}

int main(int argc, char** argv) {
    int threads = (int)sysconf(_SC_NPROCESSORS_ONLN);
    int rounds = 3;
    const char* dir = NULL;
    size_t shapes[MAX_SHAPES];
    int direct[MAX_SHAPES];
    int shape_count = 0;
    int opt;
    while ((opt = getopt(argc, argv, "t:r:s:S:d:")) != -1) {
        switch (opt) {
            case 't': threads = atoi(optarg); break;
            case 'r': rounds = atoi(optarg); break;
            case 's':
            case 'S':
                if (shape_count < MAX_SHAPES) {
                    shapes[shape_count] = (size_t)strtoull(optarg, NULL, 10);
                    direct[shape_count++] = opt == 'S';
                }
                break;
            case 'd': dir = optarg; break;
            default:
                fprintf(stderr, "usage: write_bound [-t THREADS] [-r ROUNDS] [-s|-S PIECE_BYTES]... -d DIR FILE...\n");
                return 2;
        }
    }
    if (dir == NULL || optind >= argc || threads < 1 || rounds < 1) {
        fprintf(stderr, "usage: write_bound [-t THREADS] [-r ROUNDS] [-s|-S PIECE_BYTES]... -d DIR FILE...\n");
        return 2;
    }
    for (int s = 0; s < shape_count; ++s) {
        if (direct[s] && shapes[s] % DIRECT_ALIGN != 0) {
            fprintf(stderr, "write_bound: a direct shape's pieces are a multiple of %d bytes\n", DIRECT_ALIGN);
            return 2;
        }
    }
    if (shape_count == 0) {
        shapes[0] = 0;
        direct[shape_count++] = 0;
    }
    const size_t count = (size_t)(argc - optind);
    struct source* sources = calloc(count, sizeof *sources);
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        read_source(&sources[i], argv[optind + (int)i]);
        bytes += sources[i].size;
    }
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) die("cannot create", dir);
    double best_wall[MAX_SHAPES], best_cpu[MAX_SHAPES];
    for (int s = 0; s < shape_count; ++s) best_wall[s] = best_cpu[s] = 1e300;
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < shape_count; ++s) {
            double wall, cpu;
            const struct shape shape = {shapes[s], direct[s]};
            run_round(sources, count, dir, shape, threads, r, &wall, &cpu);
            if (wall < best_wall[s]) best_wall[s] = wall;
            if (cpu < best_cpu[s]) best_cpu[s] = cpu;
        }
    }
    int best = 0;
    for (int s = 1; s < shape_count; ++s) {
        if (best_wall[s] < best_wall[best]) best = s;
    }
    printf("{\"seconds\": %.4f, \"cpu\": %.4f, \"bytes\": %zu, \"files\": %zu, \"threads\": %d, \"piece_bytes\": %zu, "
           "\"direct\": %s, \"shapes\": [",
           best_wall[best], best_cpu[best], bytes, count, threads, shapes[best], direct[best] ? "true" : "false");
    for (int s = 0; s < shape_count; ++s) {
        printf("%s{\"piece_bytes\": %zu, \"direct\": %s, \"seconds\": %.4f, \"cpu\": %.4f}", s ? ", " : "", shapes[s],
               direct[s] ? "true" : "false", best_wall[s], best_cpu[s]);
    }
    printf("]}\n");
    return 0;
}
