#!/usr/bin/env bash
# The figures of the sound-figures and reliability reproductions for one
# build of ppto, so that two builds can be compared line by line.
# Usage: scripts/reproductions.sh PPTO [pg]   (needs the sqlite3 command; with
# "pg" also two runs of one budget at once on a throwaway PostgreSQL cluster)
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
P="$(realpath "$1")"; d=$(mktemp -d); cd "$d"
q() { sqlite3 "$1" "$2"; }
q() { sqlite3 "$1" "$2"; }
$P demo --db a.db --employees 200 >/dev/null 2>&1
echo "E000001 0010 Jul: $(q a.db "SELECT CAST(VALORP AS INT) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000001' AND CONCEPTO='0010' AND MES='07'") of 0001 $(q a.db "SELECT CAST(VALORP AS INT) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000001' AND CONCEPTO='0001' AND MES='07'")"
echo "0060 totals E000022 E000023: $(q a.db "SELECT group_concat(t,' ') FROM (SELECT CAST(SUM(VALORP) AS INT) t FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0060' AND EMPLEADO IN ('E000022','E000023') GROUP BY EMPLEADO)")"
echo "employees with 0020 stored more than once: $(q a.db "SELECT COUNT(*) FROM (SELECT EMPLEADO FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0020' GROUP BY EMPLEADO HAVING COUNT(*)>1)")"
echo "E000001 0040 Jun -> Jul: $(q a.db "SELECT group_concat(CAST(VALORP AS INT),' -> ') FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000001' AND CONCEPTO='0040' AND MES IN ('06','07')")"
echo "0041 / 0040 whole budget: $(q a.db "SELECT ROUND(100.0*(SELECT SUM(VALORP) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0041')/(SELECT SUM(VALORP) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0040'),2)") %"
cp a.db b.db
# an item without dates
q b.db "UPDATE PTOI SET F_INICIAL=NULL, F_FINAL=NULL WHERE CODIGO='A0002'"
$P run --db b.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1
echo "item without dates, E000001 0002 rows/total: $(q b.db "SELECT COUNT(*)||' / '||CAST(SUM(VALORP) AS INT) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000001' AND CONCEPTO='0002'")"
# junk factor
cp a.db c.db
q c.db "UPDATE VPC SET VALOR='85,5' WHERE CONCEPTO='0010' AND VARIABLE='PTO:FACTORA'"
$P run --db c.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1
echo "FACTORA '85,5': 0010 total $(q c.db "SELECT IFNULL(CAST(SUM(VALORP) AS INT),0) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0010'") vs 0001 $(q c.db "SELECT CAST(SUM(VALORP) AS INT) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0001'"); log lines naming it: $(q c.db "SELECT COUNT(*) FROM RRU WHERE MENSAJE LIKE '%PTO:FACTORA%'")"
# entity code of five
cp a.db e.db
q e.db "UPDATE ESE SET ENTIDAD='EPS01' WHERE ENTIDAD='E1'; UPDATE VPC SET VALOR='EPS01' WHERE CONCEPTO='0010' AND VARIABLE='PTO:EssEpr'"
$P run --db e.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1
echo "EssEpr 'EPS01': 0010 rows $(q e.db "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND CONCEPTO='0010'")"
# shared increment code
cp a.db g.db
q g.db "UPDATE PTOV SET CODIGO='GEN' WHERE CODIGO IN ('GENA','GENP'); UPDATE PTOI SET PTOV='GEN' WHERE PTOV IN ('GENA','GENP')"
$P run --db g.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1
echo "shared code GEN, PPTO2027 (5 %) E000006 0001 / salary: $(q g.db "SELECT ROUND((SELECT VALORP FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000006' AND CONCEPTO='0001' AND MES='01')/(SELECT SALARIO FROM HSL WHERE EMPLEADO='E000006'),4)")"
# explain of a 9-month item
cp a.db x.db
q x.db "UPDATE PTOI SET F_INICIAL='2027-04-01' WHERE CODIGO='A0002'"
$P run --db x.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1
echo "9-month item: stored $(q x.db "SELECT CAST(SUM(VALORP) AS INT) FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='E000002' AND CONCEPTO='0002'"), explain says: $($P explain --db x.db --budget PPTO2027 --employee E000002 --concept 0002 2>&1 | grep '^concept')"
# issue 14
cp a.db n.db
before=$(q n.db "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO='PPTO2027'")
$P run --db n.db --budget PPTO2027 --yes --company ZZ > n.out 2>&1; rc=$?
echo "no period (--company ZZ): exit $rc, rows $before -> $(q n.db "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO='PPTO2027'"), summary line printed: $(grep -c 'rows in PTOM' n.out)"
echo "password: $($P report --db postgresql://alice:S3cretPw@127.0.0.1:1/x --budget X 2>&1 | grep -o S3cretPw | wc -l) times"
mkdir imp; $P export --db a.db --table CAD -o imp/CAD.csv >/dev/null 2>&1
$P import --db a.db imp >/dev/null 2>&1; rc=$?
echo "re-import CAD: exit $rc, CAD rows $(q a.db "SELECT COUNT(*) FROM CAD")"
printf 'EMPLEADO,F_VIGENCIA,SALARIO\nE000001,2026-06-01,1e308\n' > imp2.csv; mkdir i2; mv imp2.csv i2/HSL.csv
$P import --db a.db i2 > /dev/null 2>&1; echo "import SALARIO 1e308: exit $?"
$P log --db a.db --budget NOPE >/dev/null 2>&1; echo "log --budget NOPE: exit $?"
$P run --db a.db --budget PPTO2027 --employee "" --yes --quiet >/dev/null 2>&1; echo "run --employee '': exit $?"
chmod 755 "$d"; cp "$P" "$d/ppto"; chmod 755 "$d/ppto" "$d"/a.db
echo "report as a read-only user: exit $(runuser -u nobody -- "$d/ppto" report --db "$d/a.db" --budget PPTO2027 >/dev/null 2>&1; echo $?)"
$P demo --db s.db --employees 200 >/dev/null 2>&1
for e in E000023 E000043; do echo "$e (April raise) 0010/0001 in Jan: $(q s.db "SELECT ROUND(100.0*(SELECT VALORP FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='$e' AND CONCEPTO='0010' AND MES='01')/(SELECT VALORP FROM PTOM WHERE PRESUPUESTO='PPTO2027' AND EMPLEADO='$e' AND CONCEPTO='0001' AND MES='01'),2)") %"; done
q s.db "UPDATE PTOV SET CODIGO='GEN' WHERE CODIGO IN ('GENA','GENP'); UPDATE PTOI SET PTOV='GEN' WHERE PTOV IN ('GENA','GENP')"
$P run --db s.db --budget PPTO2027 --yes --quiet >/dev/null 2>&1; $P run --db s.db --budget PPTO2027P --yes --quiet >/dev/null 2>&1
for b in PPTO2027 PPTO2027P; do echo "shared code GEN (5 % and 7 %), $b E000006 0001 / salary: $(q s.db "SELECT ROUND((SELECT VALORP FROM PTOM WHERE PRESUPUESTO='$b' AND EMPLEADO='E000006' AND CONCEPTO='0001' AND MES='01')/(SELECT SALARIO FROM HSL WHERE EMPLEADO='E000006'),4)")"; done
if [ "${2:-}" = pg ]; then
  # shellcheck source=/dev/null
  source "$here/pg_cluster.sh"; trap pg_cluster_stop EXIT; pg_cluster_start 2>/dev/null
  psql "$PPTO_TEST_PG_URI" -qc "CREATE SCHEMA r" >/dev/null
  U="$PPTO_TEST_PG_URI&options=-c%20search_path%3Dr"
  $P demo --db "$U" --employees 200 >/dev/null 2>&1
  alone=$(psql "$U" -tAc "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO='PPTO2027'")
  $P run --db "$U" --budget PPTO2027 --yes --quiet >/dev/null 2>&1 &
  $P run --db "$U" --budget PPTO2027 --yes --quiet >/dev/null 2>&1 &
  wait
  echo "PostgreSQL: alone $alone rows; two runs at once leave $(psql "$U" -tAc "SELECT COUNT(*) FROM PTOM WHERE PRESUPUESTO='PPTO2027'")"
fi
rm -rf "$d"
