/* The write bound: how fast this machine puts a set of files into one folder the way a durable
 * writer must. Every file is read into memory first (not timed); then each round writes every
 * one to a new temporary file in the output folder (write, then fsync), on several threads, and
 * once all are on the disk renames each over its name, in order. Timed: from the first open to
 * the last rename. Nothing is rendered: what is left is the system's share of writing the same
 * bytes (copying them into the page cache, allocating blocks, putting them on the disk).
 *
 * Each round tries every shape given (-s): a file to a thread (pieces of 0 bytes), or each file
 * cut into pieces of that many bytes written with pwrite at their offsets, any thread taking the
 * next piece (the last piece of a file written is followed by its fsync). It prints one JSON line:
 * per shape the least wall and CPU seconds over the rounds, and the best shape's figures.
 *
 * usage: write_bound [-t THREADS] [-r ROUNDS] [-s PIECE_BYTES]... -d DIR FILE...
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
    atomic_size_t pieces_left;
};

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
    source->data = malloc(source->size ? source->size : 1);
    if (source->data == NULL) die("out of memory for", path);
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

static int target_fd(struct target* target) {
    pthread_mutex_lock(&open_lock);
    if (target->fd < 0) {
        target->fd = open(target->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (target->fd < 0) die("cannot create", target->temporary);
    }
    int fd = target->fd;
    pthread_mutex_unlock(&open_lock);
    return fd;
}

static void* worker(void* arg) {
    struct job* job = arg;
    for (;;) {
        size_t at = atomic_fetch_add(&job->next, 1);
        if (at >= job->piece_count) return NULL;
        const struct piece* piece = &job->pieces[at];
        struct target* target = &job->targets[piece->file];
        const char* data = job->sources[piece->file].data + piece->offset;
        int fd = target_fd(target);
        size_t done = 0;
        while (done < piece->size) {
            ssize_t n = pwrite(fd, data + done, piece->size - done, (off_t)(piece->offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) die("cannot write", target->temporary);
            done += (size_t)n;
        }
        if (atomic_fetch_sub(&target->pieces_left, 1) == 1) {
            if (fsync(fd) != 0) die("cannot flush", target->temporary);
            if (close(fd) != 0) die("cannot close", target->temporary);
        }
    }
}

/* One round of one shape into dir; the wall and CPU seconds. */
static void run_round(struct source* sources, size_t count, const char* dir, size_t piece_bytes, int threads,
                      int round, double* wall, double* cpu) {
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
        atomic_init(&targets[i].pieces_left, n);
        snprintf(targets[i].temporary, sizeof targets[i].temporary, "%s/.%s.tmp-%d-%d", dir, sources[i].name,
                 (int)getpid(), round);
        snprintf(targets[i].final, sizeof targets[i].final, "%s/%s", dir, sources[i].name);
    }
    struct job job = {sources, targets, count, pieces, piece_count, 0, 0};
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
    int shape_count = 0;
    int opt;
    while ((opt = getopt(argc, argv, "t:r:s:d:")) != -1) {
        switch (opt) {
            case 't': threads = atoi(optarg); break;
            case 'r': rounds = atoi(optarg); break;
            case 's':
                if (shape_count < MAX_SHAPES) shapes[shape_count++] = (size_t)strtoull(optarg, NULL, 10);
                break;
            case 'd': dir = optarg; break;
            default:
                fprintf(stderr, "usage: write_bound [-t THREADS] [-r ROUNDS] [-s PIECE_BYTES]... -d DIR FILE...\n");
                return 2;
        }
    }
    if (dir == NULL || optind >= argc || threads < 1 || rounds < 1) {
        fprintf(stderr, "usage: write_bound [-t THREADS] [-r ROUNDS] [-s PIECE_BYTES]... -d DIR FILE...\n");
        return 2;
    }
    if (shape_count == 0) shapes[shape_count++] = 0;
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
            run_round(sources, count, dir, shapes[s], threads, r, &wall, &cpu);
            if (wall < best_wall[s]) best_wall[s] = wall;
            if (cpu < best_cpu[s]) best_cpu[s] = cpu;
        }
    }
    int best = 0;
    for (int s = 1; s < shape_count; ++s) {
        if (best_wall[s] < best_wall[best]) best = s;
    }
    printf("{\"seconds\": %.4f, \"cpu\": %.4f, \"bytes\": %zu, \"files\": %zu, \"threads\": %d, \"piece_bytes\": %zu, "
           "\"shapes\": [",
           best_wall[best], best_cpu[best], bytes, count, threads, shapes[best]);
    for (int s = 0; s < shape_count; ++s) {
        printf("%s{\"piece_bytes\": %zu, \"seconds\": %.4f, \"cpu\": %.4f}", s ? ", " : "", shapes[s], best_wall[s],
               best_cpu[s]);
    }
    printf("]}\n");
    return 0;
}
